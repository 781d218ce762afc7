/*
 * Pins the exact output of the three XML writers, then checks that the number and date texts can
 * be read back. Most tests build a small value, write it to memory through write() or
 * must_write(), and compare text; body() cuts off the header and the closing tag so that tables
 * need to hold only the root element. Failure tests look for part of the error message, and a
 * writer with a byte limit shows what reaches the destination when it breaks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <bit>
#include <limits>
#include <random>

#include "plist/forms.h"
#include "plist/testing/text_test_util.h"
#include "plist/text_scalars.h"

namespace tobrin::plist {
namespace {

using testing::array;
using testing::bytes_value;
using testing::date_at;
using testing::dict;

// Returns the error instead of failing the test, for cases that expect one. The characters are
// copied into a string because out ends with this function.
Result<std::string> write(const Value& v, XmlStyle style, std::string_view indent = "\t",
                          std::string_view version = "1.0") {
  Bytes out;
  BytesWriter w(out);
  TRY(write_xml(v, w, style, indent, version));
  return std::string(as_chars(out));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure it
// returns an empty string, so the caller goes on and its own comparison fails too.
std::string must_write(const Value& v, XmlStyle style, std::string_view indent = "\t",
                       std::string_view version = "1.0") {
  auto r = write(v, style, indent, version);
  EXPECT_TRUE(r.has_value()) << r.error().text();
  return r ? *r : std::string();
}

// The headers are spelled out again here instead of being shared with the writers, so an
// accidental change to a writer's header breaks these tests.
constexpr std::string_view kIndentPreamble =
    R"(<?xml version="1.0" encoding="UTF-8"?><!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd"><plist version="1.0">)";
constexpr std::string_view kTagHeader =
    "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kDirectPreamble =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The keys are given in reverse order and one value holds "<", so each golden text covers sorting
// and escaping as well as layout.
Value sample() { return dict({{"b", make_string("x<y")}, {"a", make_int(1)}}); }

// Line feeds come before tags in this style, so the text ends right after the closing plist tag.
TEST(XmlWriterGolden, IndentWithTab) {
  EXPECT_EQ(must_write(sample(), XmlStyle::kIndent),
            std::string(kIndentPreamble) +
                "\n\t<dict>\n\t\t<key>a</key>\n\t\t<integer>1</integer>\n\t\t<key>b</key>\n"
                "\t\t<string>x&lt;y</string>\n\t</dict>\n</plist>");
}

// The empty indent removes the line feeds along with the indent, leaving one line.
TEST(XmlWriterGolden, IndentWithoutIndentHasNoLineFeed) {
  EXPECT_EQ(must_write(sample(), XmlStyle::kIndent, ""),
            std::string(kIndentPreamble) +
                "<dict><key>a</key><integer>1</integer><key>b</key><string>x&lt;y</string></dict></plist>");
}

TEST(XmlWriterGolden, IndentVersion11Declaration) {
  std::string out = must_write(make_bool(true), XmlStyle::kIndent, "", "1.1");
  EXPECT_TRUE(out.starts_with(R"(<?xml version="1.1" encoding="UTF-8"?><!DOCTYPE)")) << out;
  // The plist element keeps its own version 1.0; the argument changes the XML declaration alone.
  EXPECT_TRUE(out.ends_with("<plist version=\"1.0\"><true/></plist>")) << out;
}

TEST(XmlWriterGolden, TagWithTabAndWithout) {
  EXPECT_EQ(must_write(sample(), XmlStyle::kTag),
            std::string(kTagHeader) +
                "<dict>\n\t<key>a</key>\n\t<integer>1</integer>\n\t<key>b</key>\n\t<string>x&lt;y</string>\n"
                "</dict>\n</plist>\n");
  // Without an indent the header loses its line feeds as well, and so does the end of the
  // document.
  EXPECT_EQ(must_write(sample(), XmlStyle::kTag, ""),
            "<?xml version=\"1.1\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\">"
            "<dict><key>a</key><integer>1</integer><key>b</key><string>x&lt;y</string></dict></plist>");
}

TEST(XmlWriterGolden, DirectIgnoresIndent) {
  const std::string expected = std::string(kDirectPreamble) +
                               "<dict>\n\t<key>a</key>\n\t<integer>1</integer>\n\t<key>b</key>\n"
                               "\t<string>x&lt;y</string>\n</dict>\n</plist>\n";
  // A tab, nothing and four spaces must all give the same bytes.
  EXPECT_EQ(must_write(sample(), XmlStyle::kDirect, "\t"), expected);
  EXPECT_EQ(must_write(sample(), XmlStyle::kDirect, ""), expected);
  EXPECT_EQ(must_write(sample(), XmlStyle::kDirect, "    "), expected);
}

// Body of the document between the preamble and the end of the plist element.
std::string body(const Value& v, XmlStyle style, std::string_view indent) {
  // The prefix and the suffix are checked before they are cut, so a wrong header is reported here
  // and not as a confusing difference in the root element.
  std::string out = must_write(v, style, indent);
  std::string_view s = out;
  std::string_view pre = style == XmlStyle::kIndent ? kIndentPreamble
                         : style == XmlStyle::kTag  ? (indent.empty() ? "" : kTagHeader)
                                                    : kDirectPreamble;
  // The one-line tag header has no constant, so it is taken from the output up to and including
  // the plist tag, which is 21 characters long. The check of the prefix below cannot fail in this
  // case; the golden test covers that header.
  if (style == XmlStyle::kTag && indent.empty()) pre = s.substr(0, s.find("<plist version=\"1.0\">") + 21);
  EXPECT_TRUE(s.starts_with(pre)) << out;
  s.remove_prefix(pre.size());
  // The indent style puts a line feed before the closing plist tag and the other two put it after,
  // so what body() returns differs: an indent body starts with a line feed, while a tag or direct
  // body ends with one.
  std::string_view end = style == XmlStyle::kIndent ? (indent.empty() ? "</plist>" : "\n</plist>")
                         : style == XmlStyle::kTag  ? (indent.empty() ? "</plist>" : "</plist>\n")
                                                    : "</plist>\n";
  EXPECT_TRUE(s.ends_with(end)) << out;
  s.remove_suffix(end.size());
  return std::string(s);
}

// One row of the layout table. The name is printed on failure, since the expected texts alone
// would not tell the rows apart.
struct BodyCase {
  const char* name;
  Value value;
  XmlStyle style;
  const char* indent;
  const char* expected;
};

TEST(XmlWriter, ElementLayouts) {
  // Three bytes make exactly one base64 group, "AQID", so no padding appears in the expected
  // texts.
  const Value datum = bytes_value("\x01\x02\x03");
  // The empty containers are where the styles differ most: the indent style writes a pair of tags,
  // the other two a single self-closing one. Empty strings and empty data go the other way,
  // self-closed by the indent style and paired by the tag style.
  const BodyCase cases[] = {
      {"indent empty string", make_string(""), XmlStyle::kIndent, "", "<string/>"},
      {"indent empty data", make_data({}), XmlStyle::kIndent, "", "<data/>"},
      {"indent empty dict tab", Value(Dictionary{}), XmlStyle::kIndent, "\t", "\n\t<dict>\n\t</dict>"},
      {"indent empty dict none", Value(Dictionary{}), XmlStyle::kIndent, "", "<dict></dict>"},
      {"indent empty array", Value(Array{}), XmlStyle::kIndent, "", "<array></array>"},
      {"indent booleans", array({make_bool(true), make_bool(false)}), XmlStyle::kIndent, "",
       "<array><true/><false/></array>"},
      {"indent data one line", datum, XmlStyle::kIndent, "", "<data>AQID</data>"},
      {"indent uid", Value(Uid{5}), XmlStyle::kIndent, "",
       "<dict><key>CF$UID</key><integer>5</integer></dict>"},
      {"indent date", date_at(0), XmlStyle::kIndent, "", "<date>1970-01-01T00:00:00Z</date>"},
      {"indent nested indent text", array({array({})}), XmlStyle::kIndent, "  ",
       "\n  <array>\n    <array>\n    </array>\n  </array>"},
      {"tag empty dict", Value(Dictionary{}), XmlStyle::kTag, "\t", "<dict/>\n"},
      {"tag empty array", Value(Array{}), XmlStyle::kTag, "\t", "<array/>\n"},
      {"tag empty data", make_data({}), XmlStyle::kTag, "\t", "<data>\n</data>\n"},
      {"tag empty data no indent", make_data({}), XmlStyle::kTag, "", "<data>\n</data>"},
      {"tag empty string", make_string(""), XmlStyle::kTag, "\t", "<string></string>\n"},
      {"tag boolean", array({make_bool(true)}), XmlStyle::kTag, "\t", "<array>\n\t<true/>\n</array>\n"},
      {"tag uid at current position", array({Value(Uid{9}), make_int(1)}), XmlStyle::kTag, "\t",
       "<array>\n<dict><key>CF$UID</key><integer>9</integer></dict>\t<integer>1</integer>\n</array>\n"},
      {"tag data", array({datum}), XmlStyle::kTag, "\t", "<array>\n\t<data>\nAQID\n\t</data>\n</array>\n"},
      {"direct empty dict", Value(Dictionary{}), XmlStyle::kDirect, "", "<dict/>\n"},
      {"direct empty array", Value(Array{}), XmlStyle::kDirect, "", "<array/>\n"},
      {"direct booleans", array({make_bool(true), make_bool(false)}), XmlStyle::kDirect, "",
       "<array>\n\t<true/>\n\t<false/>\n</array>\n"},
      {"direct uid", array({Value(Uid{5})}), XmlStyle::kDirect, "",
       "<array>\n\t<dict>\n\t\t<key>CF$UID</key>\n\t\t<integer>5</integer>\n\t</dict>\n</array>\n"},
      {"direct data", array({datum}), XmlStyle::kDirect, "", "<array>\n\t<data>\n\tAQID\n\t</data>\n</array>\n"},
      {"direct date", date_at(978307200), XmlStyle::kDirect, "", "<date>2001-01-01T00:00:00Z</date>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.value, c.style, c.indent), c.expected) << c.name;
}

// The indent style writes the shortest digits that identify the number, the others up to 17
// digits, which is why 0.1 becomes 0.10000000000000001 there. The switch to an exponent also
// differs: 1e6 is "1e+06" in one and "1000000" in the other.
TEST(XmlWriter, NumbersPerStyle) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    const char* indent_text;
    const char* tag_text;  // tag and direct writers agree
  };
  const Case cases[] = {
      {make_int(-5), "<integer>-5</integer>", "<integer>-5</integer>"},
      {make_uint(18446744073709551615u), "<integer>18446744073709551615</integer>",
       "<integer>18446744073709551615</integer>"},
      {make_int(std::numeric_limits<std::int64_t>::min()), "<integer>-9223372036854775808</integer>",
       "<integer>-9223372036854775808</integer>"},
      {make_real(1.0), "<real>1</real>", "<real>1</real>"},
      {make_real(0.1), "<real>0.1</real>", "<real>0.10000000000000001</real>"},
      {make_real(1e6), "<real>1e+06</real>", "<real>1000000</real>"},
      {make_real(100000), "<real>100000</real>", "<real>100000</real>"},
      {make_real(1234567), "<real>1.234567e+06</real>", "<real>1234567</real>"},
      {make_real(0.00001), "<real>1e-05</real>", "<real>1.0000000000000001e-05</real>"},
      {make_real(0.0001), "<real>0.0001</real>", "<real>0.0001</real>"},
      {make_real(-0.0), "<real>-0</real>", "<real>0.0</real>"},
      {make_real(0.0), "<real>0</real>", "<real>0.0</real>"},
      {make_real(100), "<real>100</real>", "<real>100</real>"},
      {make_real(1e21), "<real>1e+21</real>", "<real>1e+21</real>"},
      {make_real(5e-324), "<real>5e-324</real>", "<real>4.9406564584124654e-324</real>"},
      {make_real(nan), "<real>nan</real>", "<real>nan</real>"},
      {make_real(inf), "<real>inf</real>", "<real>+infinity</real>"},
      {make_real(-inf), "<real>-inf</real>", "<real>-infinity</real>"},
      {Value(Real{false, 0.5}), "<real>0.5</real>", "<real>0.5</real>"},
  };
  // The empty indent leaves the first two bodies without line feeds. The direct style ignores it,
  // so its expected text gets one added.
  for (const auto& c : cases) {
    EXPECT_EQ(body(c.value, XmlStyle::kIndent, ""), c.indent_text) << c.indent_text;
    EXPECT_EQ(body(c.value, XmlStyle::kTag, ""), c.tag_text) << c.tag_text;
    EXPECT_EQ(body(c.value, XmlStyle::kDirect, ""), std::string(c.tag_text) + "\n") << c.tag_text;
  }
}

// The same text is tried in several styles because their rules differ: the indent style replaces
// quotes, tabs and line ends, while the others leave them raw. U+001B is a hex reference, a
// decimal one, a raw byte or an error, depending on style and version.
TEST(XmlWriter, Escaping) {
  struct Case {
    const char* name;
    std::string text;
    XmlStyle style;
    const char* version;
    const char* expected;  // nullptr: must fail
    const char* error_part;
  };
  // Texts with a NUL are built with an explicit length, since a plain literal would end at the
  // NUL. Tag and direct rows can leave the version empty because those styles do not look at it.
  const Case cases[] = {
      {"indent specials", "\t\n'\"&<>\r", XmlStyle::kIndent, "1.0",
       "<string>&#x9;&#xA;&#39;&#34;&amp;&lt;&gt;&#xD;</string>", nullptr},
      {"tag specials", "\t\n'\"&<>\r", XmlStyle::kTag, "", "<string>\t\n'\"&amp;&lt;&gt;\r</string>", nullptr},
      {"direct specials", "\t\n'\"&<>\r", XmlStyle::kDirect, "", "<string>\t\n'\"&amp;&lt;&gt;\r</string>\n",
       nullptr},
      {"indent esc 1.1", "a\x1b", XmlStyle::kIndent, "1.1", "<string>a&#x1b;</string>", nullptr},
      {"indent esc 1.0", "a\x1b", XmlStyle::kIndent, "1.0", nullptr, "character U+001B not allowed in XML 1.0"},
      {"tag esc", "a\x1b", XmlStyle::kTag, "", "<string>a&#27;</string>", nullptr},
      {"direct esc", "a\x1b", XmlStyle::kDirect, "", "<string>a\x1b</string>\n", nullptr},
      {"indent nul 1.1", std::string("a\0b", 3), XmlStyle::kIndent, "1.1", "<string>a&#0;b</string>", nullptr},
      {"indent nul 1.0", std::string("a\0b", 3), XmlStyle::kIndent, "1.0", nullptr, "U+0000"},
      {"indent del 1.1", "\x7f\xc2\x85\xe2\x80\xa8", XmlStyle::kIndent, "1.1", "<string>&#x7f;&#x85;&#x2028;</string>",
       nullptr},
      {"indent del 1.0", "\x7f\xc2\x85\xe2\x80\xa8", XmlStyle::kIndent, "1.0",
       "<string>\x7f\xc2\x85\xe2\x80\xa8</string>", nullptr},
      {"indent fffe", "\xef\xbf\xbe", XmlStyle::kIndent, "1.1", nullptr, "U+FFFE"},
      {"indent astral", "\xf0\x9f\x98\x80", XmlStyle::kIndent, "1.0", "<string>\xf0\x9f\x98\x80</string>", nullptr},
      {"indent bad utf8", "abc\xff", XmlStyle::kIndent, "1.0", nullptr, "invalid UTF-8 at byte offset 3"},
      {"tag bad utf8", "abc\xff", XmlStyle::kTag, "", nullptr, "invalid UTF-8 at byte offset 3"},
      {"direct bad utf8", "abc\xff", XmlStyle::kDirect, "", nullptr, "invalid UTF-8 in text \"abc\\xff\""},
      {"indent surrogate", "\xed\xa0\x80", XmlStyle::kIndent, "1.0", nullptr, "byte offset 0"},
  };
  for (const auto& c : cases) {
    auto r = write(make_string(c.text), c.style, "", c.version);
    // A row without an expected text must fail, and its error_part must occur in the message.
    // ASSERT stops at the first wrong row, as reading the error or the text of the wrong kind of
    // result would be invalid.
    if (c.expected == nullptr) {
      ASSERT_FALSE(r.has_value()) << c.name;
      EXPECT_NE(r.error().text().find(c.error_part), std::string::npos) << c.name << ": " << r.error().text();
    } else {
      ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
      // Searches for the element instead of comparing the whole document, so rows need not repeat
      // the header of their style and version.
      EXPECT_NE(r->find(c.expected), std::string::npos) << c.name << ": " << *r;
    }
  }
}

TEST(XmlWriter, KeysFailLikeStrings) {
  // The reported offset counts within the key: "k" is byte 0 and the bad byte is 1.
  auto r = write(dict({{"k\xff", make_int(1)}}), XmlStyle::kIndent);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("offset 1"), std::string::npos);
}

TEST(XmlWriter, KeyOrder) {
  // The three keys show that neither sort ignores case: the capital comes first, then "a", then
  // "b".
  const Value v = dict({{"b", make_int(1)}, {"B", make_int(2)}, {"a", make_int(3)}});
  for (XmlStyle s : {XmlStyle::kIndent, XmlStyle::kTag, XmlStyle::kDirect}) {
    std::string out = must_write(v, s, "");
    std::size_t pb = out.find("<key>B<"), pa = out.find("<key>a<"), pl = out.find("<key>b<");
    EXPECT_LT(pb, pa) << out;
    EXPECT_LT(pa, pl) << out;
  }
  // U+00E9 decomposes to "e" + U+0301, so it sorts before "f" only by NFD.
  const Value accent = dict({{"f", make_int(1)}, {"\xc3\xa9", make_int(2)}});
  std::string tag = must_write(accent, XmlStyle::kTag, "");
  EXPECT_LT(tag.find("<key>\xc3\xa9<"), tag.find("<key>f<")) << tag;
  std::string ind = must_write(accent, XmlStyle::kIndent, "");
  // In byte order the first byte of the accented key, 0xC3, is larger than "f" (0x66), so the
  // indent and direct styles put it last.
  EXPECT_GT(ind.find("<key>\xc3\xa9<"), ind.find("<key>f<")) << ind;
  std::string dir = must_write(accent, XmlStyle::kDirect, "");
  EXPECT_GT(dir.find("<key>\xc3\xa9<"), dir.find("<key>f<")) << dir;
}

// Measures the data lines between two tags, which must both be present. Leading tabs are not
// counted and lines left empty are skipped, so the line feed after the opening tag and the indent
// before the closing tag add nothing: "\nAQID\n\t" gives {4}.
std::vector<std::size_t> line_lengths_between(const std::string& out, std::string_view open, std::string_view close) {
  std::size_t a = out.find(open) + open.size();
  std::size_t b = out.find(close, a);
  std::vector<std::size_t> lens;
  std::string_view s(out.data() + a, b - a);
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    std::string_view line = s.substr(start, nl - start);
    while (!line.empty() && line.front() == '\t') line.remove_prefix(1);
    if (!line.empty()) lens.push_back(line.size());
    start = nl + 1;
  }
  return lens;
}

TEST(XmlWriter, DataLineBreaking) {
  Bytes hundred(100);
  // The product passes 255 from i = 37 on and the cast wraps it, which is fine for filler. The
  // first bytes 0, 7 and 14 encode to "AAcO", so the data starts with the "A" that the direct
  // check below looks for.
  for (std::size_t i = 0; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i * 7);
  const Value v = array({make_data(hundred)});
  std::string tag = must_write(v, XmlStyle::kTag, "\t");
  // 100 bytes split into 48, 48 and 4, which encode to 64, 64 and 8 characters.
  EXPECT_EQ(line_lengths_between(tag, "<data>", "</data>"), (std::vector<std::size_t>{64, 64, 8}));
  // 100 is not a multiple of 3, so the last line ends in padding; the closing tag follows on its
  // own line with the array's one level of indent.
  EXPECT_NE(tag.find("=\n\t</data>"), std::string::npos) << tag;
  // Data lines of the tag writer are not indented.
  EXPECT_NE(tag[tag.find("<data>\n") + 7], '\t');
  std::string direct = must_write(v, XmlStyle::kDirect);
  // Here the split is 57 and 43 bytes, giving 76 and 60 characters.
  EXPECT_EQ(line_lengths_between(direct, "<data>", "</data>"), (std::vector<std::size_t>{76, 60}));
  EXPECT_EQ(direct.substr(direct.find("<data>\n") + 7, 2), "\tA") << "direct data lines carry the depth's tabs";
  std::string indent = must_write(v, XmlStyle::kIndent);
  // The indent style does not break data: 34 groups of 4 characters make one line of 136.
  EXPECT_EQ(line_lengths_between(indent, "<data>", "</data>"), (std::vector<std::size_t>{136}));
}

TEST(XmlWriter, VersionCheckedOnlyByIndentStyle) {
  Bytes out;
  BytesWriter w(out);
  auto r = write_xml(make_int(1), w, XmlStyle::kIndent, "\t", "1.2");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("\"1.2\""), std::string::npos) << r.error().text();
  // Holds because the version is checked before the header enters the buffer.
  EXPECT_TRUE(out.empty()) << "nothing may be written";
  // The other two styles have a fixed version in their header, so even an unknown one passes
  // without an error.
  EXPECT_TRUE(write(make_int(1), XmlStyle::kTag, "\t", "1.2").has_value());
  EXPECT_TRUE(write(make_int(1), XmlStyle::kDirect, "\t", "1.2").has_value());
  // An unknown style number behaves as the indent style.
  auto odd = write(make_int(1), static_cast<XmlStyle>(7), "", "1.0");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(odd->starts_with(kIndentPreamble));
}

TEST(XmlWriter, OutputGoesOutInBufferLoads) {
  Array a;
  for (int i = 0; i < 2000; ++i) a.items.push_back(make_string("entry number " + std::to_string(i)));
  const Value v(std::move(a));
  std::string whole = must_write(v, XmlStyle::kIndent);
  // Ensures that a third full load exists, since the failure below is meant to strike there. The
  // text is measured in one style only, but 2000 strings of this length exceed the limit in each.
  ASSERT_GT(whole.size(), 3 * 4096u);
  for (XmlStyle s : {XmlStyle::kIndent, XmlStyle::kTag, XmlStyle::kDirect}) {
    // Room for two loads and ten bytes: the third load does not fit and fails as a whole, so
    // exactly 8192 bytes arrive in three calls. The tag and direct styles still walk the rest of
    // the tree after that, but the buffer makes no further call and flush() returns the kept
    // error.
    testing::FailingWriter w(2 * 4096 + 10);
    auto r = write_xml(v, w, s, "\t", "1.0");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "disk full");
    EXPECT_EQ(w.received.size(), 2 * 4096u) << "whole buffer loads stay, nothing more";
    EXPECT_EQ(w.calls, 3) << "writes after the first failure are dropped";
  }
  // A failure of the first load surfaces from the next escaped text at once.
  testing::FailingWriter w(0);
  auto r = write_xml(v, w, XmlStyle::kIndent, "\t", "1.0");
  ASSERT_FALSE(r);
  EXPECT_EQ(w.calls, 1);
}

TEST(XmlWriter, DatesAreUtcWholeSeconds) {
  // One nanosecond before 1970 must round down to the previous second, not toward zero, which
  // would give 1970-01-01T00:00:00Z. The zone offset of an hour must not shift the text either.
  Date d;
  d.instant = std::chrono::sys_time<std::chrono::nanoseconds>{std::chrono::nanoseconds{-1}};
  d.zone_offset_seconds = 3600;
  EXPECT_EQ(body(Value(d), XmlStyle::kIndent, ""), "<date>1969-12-31T23:59:59Z</date>");
  EXPECT_EQ(body(date_at(1700000000), XmlStyle::kTag, ""), "<date>2023-11-14T22:13:20Z</date>");
}

// Every finite double, written by either real style, reads back bit for bit.
TEST(XmlScalars, RealTextsRoundTrip) {
  // A fixed seed makes each run try the same numbers, so a failure can be repeated.
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns reach the whole exponent range, including subnormal numbers, which
    // random values from an interval would hardly touch. Patterns that form an infinity or NaN are
    // skipped.
    double v = std::bit_cast<double>(rng());
    if (!std::isfinite(v)) continue;
    for (const std::string& text : {detail::format_real_shortest(v), detail::format_real_17(v)}) {
      auto back = detail::parse_xml_real(text);
      ASSERT_TRUE(back) << text << ": " << back.error().text();
      // Compares bits because == treats 0.0 and -0.0 as equal. The formatters are called directly
      // here; the tag and direct writers spell both zeros "0.0" before reaching theirs.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*back), std::bit_cast<std::uint64_t>(v)) << text;
    }
  }
}

TEST(XmlScalars, DatesRoundTripAcrossTheClockRange) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 5000; ++i) {
    // 1678..2261: the span of the nanosecond clock.
    std::int64_t secs = static_cast<std::int64_t>(rng() % 18000000000ull) - 9000000000;
    // The seconds lie between -9000000000 and 8999999999, which still fits a signed 64-bit count
    // of nanoseconds (about 9223372036 seconds either way). Whole seconds are needed, as the texts
    // carry no fraction and the instants are compared exactly.
    Date d = testing::date_at(secs).as<Date>();
    auto x = detail::parse_xml_date(detail::format_xml_date(d));
    ASSERT_TRUE(x) << detail::format_xml_date(d);
    EXPECT_EQ(x->instant, d.instant);
    // The second text form has its own formatter and parser, so it is checked against the same
    // instant separately.
    auto t = detail::parse_text_date(detail::format_text_date(d));
    ASSERT_TRUE(t) << detail::format_text_date(d);
    EXPECT_EQ(t->instant, d.instant);
  }
}

}  // namespace
}  // namespace tobrin::plist
