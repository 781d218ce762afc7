/*
 * Checks the text helpers with small literal cases, chosen mostly at the edges: empty input, bytes
 * next to the letter and digit ranges, and bytes above 0x7f. Key escaping is tested through a
 * small key builder that joins parts the way a composite key would, and natural ordering both pair
 * by pair and through a sort.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "base/random.h"

namespace tobrin {
namespace {

TEST(StringsTest, Trim) {
  EXPECT_EQ(trim(" \t\r\n\v\fa b\f\v\n\r\t "), "a b");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(trim("\xc2\xa0x\xc2\xa0"), "\xc2\xa0x\xc2\xa0");  // no-break space is not ASCII space
  // The carriage returns are not in the given set, so they also shield the spaces inside them.
  EXPECT_EQ(trim("\r a=b \r", " \t"), "\r a=b \r");
  EXPECT_EQ(trim(" \ta=b\t ", " \t"), "a=b");
}

TEST(StringsTest, SplitKeepsEmptyParts) {
  using V = std::vector<std::string_view>;
  // Empty text is one empty part, not an empty list.
  EXPECT_EQ(split("", '/'), V{""});
  EXPECT_EQ(split("a", '/'), V{"a"});
  EXPECT_EQ(split("/a//b/", '/'), (V{"", "a", "", "b", ""}));
}

TEST(StringsTest, JoinPutsTheSeparatorOnlyBetween) {
  EXPECT_EQ(join(std::vector<std::string>{}, "; "), "");
  EXPECT_EQ(join(std::vector<std::string>{"a"}, "; "), "a");
  // The empty middle part still gets a separator on each side, so two line feeds stand together.
  EXPECT_EQ(join(std::vector<std::string>{"a", "", "b"}, "\n"), "a\n\nb");
}

TEST(StringsTest, LetterCase) {
  EXPECT_EQ(ascii_lower("Com.Example-APP_1"), "com.example-app_1");
  EXPECT_EQ(ascii_upper("f2lx-k9?"), "F2LX-K9?");
  EXPECT_EQ(ascii_lower("\xc3\x84Z"), "\xc3\x84z");  // bytes above 0x7f unchanged
  EXPECT_TRUE(iequals("UTF-8", "utf-8"));
  EXPECT_TRUE(iequals("", ""));
  EXPECT_FALSE(iequals("utf-8", "utf-80"));
  EXPECT_FALSE(iequals("@", "`"));  // neighbours of the letters do not fold
  EXPECT_FALSE(iequals("[", "{"));
}

TEST(StringsTest, SuffixesAndHex) {
  EXPECT_TRUE(iends_with("pkg.ZIP", ".zip"));
  // The suffix is longer than the text, which must give false instead of reading before its start.
  EXPECT_FALSE(iends_with("zip", ".zip"));
  EXPECT_EQ(strip_trailing("https://x///", '/'), "https://x");
  EXPECT_EQ(strip_trailing("///", '/'), "");
  const std::uint8_t raw[] = {0x00, 0xff, 0x10};
  // 0x00 and 0x10 show that a zero half of a byte still gets its digit.
  EXPECT_EQ(hex_lower(raw), "00ff10");
  EXPECT_TRUE(is_lower_hex("0123456789abcdef"));
  EXPECT_TRUE(is_lower_hex(""));
  // The neighbours of each range, upper case, and a byte whose low bits are a digit's.
  for (std::string_view bad : {"/", ":", "`", "g", "A", "F", "0x", "\xb0"})
    EXPECT_FALSE(is_lower_hex(bad)) << bad;
}

TEST(StringsTest, RandomHexHasTheAskedLengthAndVaries) {
  auto a = random_hex(8), b = random_hex(8);
  // random_hex can fail, so both results are checked before they are dereferenced.
  ASSERT_TRUE(a && b);
  // Eight is a count of bytes, and each takes two digits.
  EXPECT_EQ(a->size(), 16u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

// Parts that hold a separator never join into another list's key; parts
// without one stay as they are.
TEST(StringsTest, EscapedKeyPartsKeepListsApart) {
  auto key = [](std::vector<std::string> parts) {
    std::string k;
    for (const auto& p : parts) {
      // The offset where the new part begins. Escaping from there leaves the '|' separators of
      // earlier parts alone; escaping from 0 would rewrite them too.
      const std::size_t from = k.size();
      k += p;
      escape_key_part(k, from);
      // Added after the escape, so this one stays a real separator.
      k += '|';
    }
    return k;
  };
  // Pairs of different lists whose keys must differ. Joined without escaping, both lists of the
  // first pair would read "a|b|c|".
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> apart{
      {{"a|b", "c"}, {"a", "b|c"}},
      {{"", "\x01x"}, {"\x01", "x"}},
      {{"k=v", ""}, {"k", "v"}},
      {{"\x02a"}, {"|"}},
  };
  for (const auto& [a, b] : apart) EXPECT_NE(key(a), key(b)) << key(a);
  // Nothing here needs escaping, so the parts appear unchanged; the empty third part shows as the
  // second of the two closing bars.
  EXPECT_EQ(key({"com.app", "1.5e+09", ""}), "com.app|1.5e+09||");
  EXPECT_EQ(key({"a|b"}), key({"a|b"}));
}

TEST(FileNames, ForbiddenCharactersAreTheHostsNineAndEveryControl) {
  // U+001F is the last control character of the range and the space in the list below the first
  // character after it.
  for (char32_t c : {U'\0', U'\a', U'\t', U'\x1b', U'\x1f', U'\\', U'/', U':', U'*', U'?', U'"', U'<', U'>', U'|'})
    EXPECT_TRUE(forbidden_in_file_name(c)) << static_cast<unsigned>(c);
  // U+007F and U+0085 are allowed, since the control test covers just the values below U+0020.
  for (char32_t c : {U' ', U'.', U'a', U';', U'=', U'\x7f', U'\x85', U'\u4e2d'})
    EXPECT_FALSE(forbidden_in_file_name(c)) << static_cast<unsigned>(c);
}

}  // namespace
TEST(StringsTest, NaturalOrderComparesDigitRunsByValue) {
  struct Case {
    std::string_view a, b;
    bool less;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"phone 2", "phone 10", true},
           {"phone 10", "phone 2", false},
           {"phone 9", "phone 9a", true},  // a prefix first
           {"phone", "phone 1", true},
           {"a01", "a1", true},            // equal values: byte order decides
           {"a1", "a01", false},
           {"a1b2", "a1b10", true},
           {"x99999999999999999999", "x100000000000000000000", true},  // longer than any integer
           {"b", "a2", false},
           {"2 phones", "phones", true},   // digits sort before letters, as bytes do
           {"same", "same", false},
       }) {
    // Both directions of a pair appear in the table for some rows, because a comparison that is
    // true both ways would break std::sort.
    EXPECT_EQ(natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
  std::vector<std::string> names{"Phone 10", "phone 1", "Phone 2", "Phone 02", "Pad"};
  // natural_less gives false for equal texts, as std::sort requires.
  std::sort(names.begin(), names.end(), [](const std::string& x, const std::string& y) { return natural_less(x, y); });
  // "Phone 02" and "Phone 2" tie by value and fall back to byte order. "phone 1" comes last
  // despite its small number because 'p' sorts after 'P'.
  EXPECT_EQ(names, (std::vector<std::string>{"Pad", "Phone 02", "Phone 2", "Phone 10", "phone 1"}));
}

}  // namespace tobrin
