#include "unback/xlsx/xml_text.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace tobrin::unback::xlsx {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct EscapeCase {
  std::string in;
  std::string stripped;  // xml_strip_invalid
  std::string escaped;   // xml_escape
  std::string cell;      // xml_escape_cell
};

TEST(XmlTextTest, StripEscapeAndCellFormsFollowTheirRules) {
  const std::vector<EscapeCase> cases = {
      {"plain text", "plain text", "plain text", "plain text"},
      {"\"&'<>", "\"&'<>", "&quot;&amp;&apos;&lt;&gt;", "&quot;&amp;&apos;&lt;&gt;"},
      {"<b>bold</b>", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;", "&lt;b&gt;bold&lt;/b&gt;"},
      {"it's", "it's", "it&apos;s", "it&apos;s"},
      // NUL and vertical tab go; tab, line feed and carriage return stay.
      {std::string("a\0b\vc\td\ne\rf", 11), "abc\td\ne\rf", std::string("a\0b\vc\td\ne\rf", 11), "abc\td\ne\rf"},
      {"\x01\x1F\x7F", "\x7F", "\x01\x1F\x7F", "\x7F"},
      // U+FFFE and U+FFFF go; U+0080..U+009F and U+FFFD stay.
      {"x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
      {"\xC2\x80\xC2\x9F\xEF\xBF\xBD", "\xC2\x80\xC2\x9F\xEF\xBF\xBD", "\xC2\x80\xC2\x9F\xEF\xBF\xBD",
       "\xC2\x80\xC2\x9F\xEF\xBF\xBD"},
      {"\xE4\xB8\xAD&\xF0\x9F\x98\x80", "\xE4\xB8\xAD&\xF0\x9F\x98\x80", "\xE4\xB8\xAD&amp;\xF0\x9F\x98\x80",
       "\xE4\xB8\xAD&amp;\xF0\x9F\x98\x80"},
      // Ill-formed bytes become U+FFFD in every form, one per maximal subpart.
      {"a\xFF<\xE4\xB8", "a" + kFffd + "<" + kFffd, "a" + kFffd + "&lt;" + kFffd, "a" + kFffd + "&lt;" + kFffd},
      {"\xED\xA0\x80", kFffd + kFffd + kFffd, kFffd + kFffd + kFffd, kFffd + kFffd + kFffd},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.in);
    EXPECT_EQ(xml_strip_invalid(c.in), c.stripped) << label;
    EXPECT_EQ(xml_escape(c.in), c.escaped) << label;
    EXPECT_EQ(xml_escape_cell(c.in), c.cell) << label;
    std::string appended = "<";
    append_xml_escaped_cell(appended, c.in);
    EXPECT_EQ(appended, "<" + c.cell) << label;
    appended = ">";
    append_xml_escaped(appended, c.in);
    EXPECT_EQ(appended, ">" + c.escaped) << label;
  }
}

TEST(XmlTextTest, DisplayWidthCountsWideCodePointsTwice) {
  struct Case {
    std::string text;
    std::size_t width;
  };
  const std::vector<Case> cases = {
      {"word", 4},
      {"\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE7\xAC\xA6", 8},  // four CJK ideographs
      {"caf\xC3\xA9", 4},
      {"\xE2\xBA\x7F", 3},            // a cut sequence (U+FFFD, 2), then DEL (1)
      {"\xE2\xB9\xBF", 1},            // U+2E7F
      {"\xE2\xBA\x80", 2},            // U+2E80
      {"\xF0\x9F\x98\x80", 2},        // emoji
      {"\xEF\xBC\xA1", 2},            // full-width A
      {"\xFF", 2},                    // ill-formed: U+FFFD
      {"a\tb\n", 4},                  // control characters count like any ASCII byte
      {std::string(100, 'x'), 100},
  };
  for (const auto& c : cases) EXPECT_EQ(text_display_width(c.text), c.width) << testing::PrintToString(c.text);
  // With a bound, counting stops soon after it.
  EXPECT_LE(text_display_width(std::string(10000, 'x'), 60), 62u);
}

// Reverses xml_escape for the check below: the five entities only.
std::string unescape(std::string_view s) {
  static const std::vector<std::pair<std::string_view, char>> kEntities = {
      {"&quot;", '"'}, {"&amp;", '&'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    for (auto [e, c] : kEntities) {
      if (s.substr(i, e.size()) == e) {
        out += c;
        i += e.size();
        matched = true;
        break;
      }
    }
    if (!matched) out += s[i++];
  }
  return out;
}

bool xml_char_ok(char32_t cp) {
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         cp >= 0x10000;
}

// Hostile texts: random bytes with markup, controls and broken sequences.
// Every cell form is well-formed UTF-8 of XML characters with no raw markup
// character, and reads back as the stripped text.
TEST(XmlTextTest, RandomBytesAlwaysGiveWellFormedText) {
  std::mt19937 rng(20260523);
  const std::string pieces[] = {"<", ">", "&", "'", "\"", "\x00", "\x0B", "\t", "\r\n", "\xFF", "\xC3", "\xE4\xB8",
                                "\xE4\xB8\xAD", "\xED\xA0\x80", "\xEF\xBF\xBE", "\xF0\x9F\x98\x80", "\xF4\x90",
                                "\xC0\xAF", "a", "Z"};
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 == 0) in += static_cast<char>(rng() % 256);
      else in += pieces[rng() % std::size(pieces)];
    }
    const std::string cell = xml_escape_cell(in);
    for (std::size_t i = 0; i < cell.size();) {
      char32_t cp;
      const std::size_t len = decode_utf8(cell, i, cp);
      ASSERT_NE(len, 0u) << testing::PrintToString(in);
      ASSERT_TRUE(xml_char_ok(cp)) << testing::PrintToString(in);
      ASSERT_TRUE(cp != '<' && cp != '>' && cp != '"' && cp != '\'') << testing::PrintToString(in);
      i += len;
    }
    ASSERT_EQ(unescape(cell), xml_strip_invalid(in)) << testing::PrintToString(in);
    ASSERT_EQ(xml_strip_invalid(xml_strip_invalid(in)), xml_strip_invalid(in));
  }
}

}  // namespace
}  // namespace tobrin::unback::xlsx
