// Bounded random mutation of valid XML and text documents (fixed seeds). No
// input may crash a reader or leak; every failure is one of the two failure
// kinds; whatever reads must write again, and the XML writer's output must
// read back to the same document.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "plist/errors.h"
#include "plist/forms.h"
#include "plist/plist.h"
#include "plist/testing/text_test_util.h"

namespace tobrin::plist {
namespace {

using testing::array;
using testing::dict;

// Applies to each seed document, and each mutation also goes through decode, so raising it
// lengthens both tests several times over.
constexpr int kMutationsPerDocument = 1500;

// Holds every value kind at least once, with an integer above the signed range, characters that
// XML must escape, and UTF-8 sequences of two, three and four bytes. Ten data bytes are not a
// multiple of three, so their base64 form needs padding.
Value rich_value() {
  return dict({
      {"arr", array({make_int(-5), make_uint(18446744073709551615u), make_bool(true), make_bool(false),
                     make_real(0.1), make_real(-1e300), Value(Uid{3})})},
      {"data", make_data(Bytes{0, 1, 2, 0xfe, 0xff, 0x41, 0x42, 0x43, 0x44, 0x45})},
      {"date", testing::date_at(978307200)},
      {"nested", dict({{"k\xc3\xa9y", make_string("v<&>\"' \t\n")}, {"empty", Value(Dictionary{})},
                       {"list", array({array({}), make_string("x")})}})},
      {"text", make_string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \\")},
  });
}

// A failed write is reported but does not stop the test; whatever was written so far then becomes
// the seed document.
std::string written_xml(XmlStyle style, std::string_view indent, std::string_view version) {
  Bytes out;
  BytesWriter w(out);
  EXPECT_TRUE(write_xml(rich_value(), w, style, indent, version));
  return std::string(as_chars(out));
}

std::string written_text(Format f, std::string_view indent) {
  Bytes out;
  BytesWriter w(out);
  EXPECT_TRUE(write_text(rich_value(), w, f, indent));
  return std::string(as_chars(out));
}

// Characters that steer the readers into their interesting branches.
const std::vector<std::string>& tokens() {
  // Built once, on first use. The NUL entry needs the counted constructor, as a literal "\0" would
  // give an empty string.
  static const std::vector<std::string> t = {
      "<", ">", "&", ";", "\"", "'", "\\", "{", "}", "(", ")", "=", ",", "/", "*", "[", "]", "!", "?",
      std::string(1, '\0'), "\r", "\n", "\xff", "\xc3", "\xee\x80\x80", "\xee\x84\x81", "<!--", "-->",
      "<![CDATA[", "]]>", "&#x1;", "&#0;", "&lt;", "&bogus;", "<?xml version=\"1.1\"?>", "<dict>", "</dict>",
      "<array>", "</array>", "<key>", "<*I", "<*D", "<[", "\\U", "\\3", "/*", "//", "99999999999999999999",
      "1e999", "0x", "-", "CF$UID"};
  return t;
}

// Takes a copy, so the seed document stays intact for the next mutation. The generator's numbers
// are fixed by the standard but those of uniform_int_distribution are not, so a seed repeats a
// failure only with the same standard library.
std::string mutate(std::string s, std::mt19937& rng) {
  // Gives 0 to n - 1. Zero is handled apart because n - 1 would wrap to the largest size.
  auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  int rounds = 1 + static_cast<int>(pick(4));
  for (int i = 0; i < rounds; ++i) {
    // One past the size lets an insertion land at the very end. It is drawn anew in each round,
    // since the length may have changed.
    std::size_t at = pick(s.size() + 1);
    switch (pick(7)) {
      case 0:
        if (!s.empty()) s[pick(s.size())] = static_cast<char>(pick(256));
        break;
      case 1: s.insert(at, tokens()[pick(tokens().size())]); break;
      case 2: s.erase(at, pick(16)); break;
      // Removes up to 15 bytes; erase stops at the end of the string by itself.
      case 3: s.resize(at); break;
      case 4: {
        std::size_t from = pick(s.size() + 1);
        // Up to 63 bytes, copied out before the insertion changes the string they come from.
        std::string piece = s.substr(from, pick(64));
        s.insert(at, piece);
        break;
      }
      case 5:
        // Flips a single bit, so unlike the overwrite above it cannot leave the byte as it was.
        if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1 << pick(8));
        break;
      default: s.insert(at, 1, static_cast<char>(pick(256))); break;
    }
  }
  return s;
}

// An assertion here returns from this function only; callers that must stop wrap it in
// ASSERT_NO_FATAL_FAILURE.
void check_xml(const std::string& input) {
  auto r = read_xml(as_bytes(input));
  if (!r) {
    ASSERT_TRUE(is_format_mismatch(r.error()) || is_malformed(r.error())) << r.error().text();
    return;
  }
  // Anything the reader accepts is valid XML 1.1 content and must round-trip
  // through the writer as a fixed point.
  Bytes first;
  BytesWriter w1(first);
  // Version 1.1 admits control characters from U+0001 up, which 1.0 mostly excludes, so text such
  // as "&#x1;" can be written again.
  auto wr = write_xml(r->root, w1, XmlStyle::kIndent, "\t", "1.1");
  ASSERT_TRUE(wr) << wr.error().text();
  auto again = read_xml(first);
  ASSERT_TRUE(again) << again.error().text() << "\n" << as_chars(first);
  Bytes second;
  BytesWriter w2(second);
  ASSERT_TRUE(write_xml(again->root, w2, XmlStyle::kIndent, "\t", "1.1"));
  // Compares the two written forms because Value has no equality operator, and a NaN would not
  // equal itself anyway.
  ASSERT_EQ(as_chars(first), as_chars(second));
}

// Stricter than the XML check: a text that cannot be read must be reported as malformed, not as a
// format mismatch.
void check_text(const std::string& input) {
  auto r = read_text(as_bytes(input));
  if (!r) {
    ASSERT_TRUE(is_malformed(r.error())) << r.error().text();
    return;
  }
  // Only asks that the output reads again, not that the tree is equal, since OpenStep output drops
  // kinds: true is written as 1 and a date as a quoted text.
  for (Format f : {Format::kGnuStep, Format::kOpenStep}) {
    Bytes out;
    BytesWriter w(out);
    ASSERT_TRUE(write_text(r->root, w, f, "\t"));
    auto again = read_text(out);
    ASSERT_TRUE(again) << again.error().text() << "\n" << as_chars(out);
  }
}

void check_decode(const std::string& input) {
  auto d = decode(as_bytes(input));
  if (!d) {
    ASSERT_TRUE(is_format_mismatch(d.error()) || is_malformed(d.error())) << d.error().text();
  }
}

TEST(FormMutation, XmlDocuments) {
  // The last document is written by hand for forms the writer calls do not supply: a byte order
  // mark, a DOCTYPE with an entity, CDATA, a hexadecimal real (0x1.8p1 is 1.5 * 2 = 3) and integer
  // (-0x10 is -16), and a date with a fraction.
  const std::vector<std::string> seeds = {
      written_xml(XmlStyle::kIndent, "\t", "1.0"),
      written_xml(XmlStyle::kIndent, "", "1.1"),
      written_xml(XmlStyle::kTag, "\t", "1.0"),
      written_xml(XmlStyle::kDirect, "", "1.0"),
      "\xEF\xBB\xBF\n<?xml version='1.1' encoding='utf-8' standalone='no'?>\n<!DOCTYPE plist [ <!ENTITY e 'v'> ]>"
      "<!-- c --><plist><dict><key>a&#x1;</key><string>x<![CDATA[<&>\r\n]]>&amp;&#13;\r\n</string>"
      "<key>b</key><real>0x1.8p1</real><key>c</key><integer>-0x10</integer><key>d</key>"
      "<date>2001-01-01T00:00:00.5Z</date><key>e</key><data> AQID\n\tBAUG </data></dict></plist>",
  };
  std::uint32_t seed = 1;
  for (const std::string& doc : seeds) {
    check_xml(doc);
    std::mt19937 rng(seed++);
    for (int i = 0; i < kMutationsPerDocument; ++i) {
      // Each mutation starts from the seed document, not from the previous result, but the
      // generator runs on. Repeating mutation i therefore means drawing all the earlier ones
      // first.
      std::string m = mutate(doc, rng);
      ASSERT_NO_FATAL_FAILURE(check_xml(m)) << "seed " << seed - 1 << " mutation " << i;
      ASSERT_NO_FATAL_FAILURE(check_decode(m)) << "seed " << seed - 1 << " mutation " << i;
    }
  }
}

TEST(FormMutation, TextDocuments) {
  // The last document is little-endian UTF-16 with its byte order mark: 2 bytes plus 12 characters
  // of 2 bytes make the length 26, which must be given because of the NULs. Its literal is split
  // so that "\0" does not absorb a following digit.
  const std::vector<std::string> seeds = {
      written_text(Format::kGnuStep, "\t"),
      written_text(Format::kGnuStep, ""),
      written_text(Format::kOpenStep, "  "),
      "// comment\n/* block */ a = b; \"q\\U00e9\\351\" = (1, , 2,); c; d = <0fbd 7778>; e = <[AQID]>;"
      " f = <*D2001-01-01 00:00:00 +0100>; g = {CF$UID = 7;};",
      std::string("\xFF\xFE(\0a\0,\0\"\0\\\0U\0" "0\0" "0\0e\0" "9\0\"\0)\0", 26),
  };
  // Starts away from the XML test's 1 to 5, so the two tests draw different sequences. The
  // increment happens on use, hence the `seed - 1` in the messages.
  std::uint32_t seed = 100;
  for (const std::string& doc : seeds) {
    check_text(doc);
    std::mt19937 rng(seed++);
    for (int i = 0; i < kMutationsPerDocument; ++i) {
      std::string m = mutate(doc, rng);
      ASSERT_NO_FATAL_FAILURE(check_text(m)) << "seed " << seed - 1 << " mutation " << i;
      ASSERT_NO_FATAL_FAILURE(check_decode(m)) << "seed " << seed - 1 << " mutation " << i;
    }
  }
}

}  // namespace
}  // namespace tobrin::plist
