#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tobrin {
namespace {

// Code points and piece lengths of a text, U+FFFD standing for each ill-formed piece.
std::vector<std::pair<char32_t, std::size_t>> pieces(std::string_view s) {
  std::vector<std::pair<char32_t, std::size_t>> out;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const char32_t cp = next_code_point(s, i);
    out.emplace_back(cp, i - at);
  }
  return out;
}

TEST(Utf8Test, WellFormedSequencesDecode) {
  using P = std::pair<char32_t, std::size_t>;
  EXPECT_EQ(pieces("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"),
            (std::vector<P>{{'a', 1}, {0xE9, 2}, {0x4E2D, 3}, {0x1F600, 4}}));
  EXPECT_EQ(pieces("\xEF\xBF\xBF\xF4\x8F\xBF\xBF"), (std::vector<P>{{0xFFFF, 3}, {0x10FFFF, 4}}));
}

// Each ill-formed piece is its maximal subpart, as Python's "replace" decoding splits it.
TEST(Utf8Test, IllFormedPiecesAreMaximalSubparts) {
  struct Case {
    std::string in;
    std::vector<std::size_t> lengths;
  };
  const std::vector<Case> cases = {
      {"\x80", {1}},                    // stray continuation
      {"\xC0\xAF", {1, 1}},             // overlong lead
      {"\xE0\x80\x80", {1, 1, 1}},      // overlong three-byte form
      {"\xED\xA0\x80", {1, 1, 1}},      // encoded surrogate
      {"\xE4\xB8", {2}},                // cut at the end
      {"\xE4\xB8" "a", {2, 1}},         // cut before ASCII
      {"\xF0\x9F\x98", {3}},            // cut four-byte form
      {"\xF4\x90\x80\x80", {1, 1, 1, 1}},  // past U+10FFFF
      {"\xF5\xFF", {1, 1}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> got;
    std::size_t at = 0;
    for (auto [cp, n] : pieces(c.in)) {
      const auto first = static_cast<unsigned char>(c.in[at]);
      EXPECT_EQ(cp, first < 0x80 ? char32_t{first} : kReplacementCharacter);
      got.push_back(n);
      at += n;
    }
    EXPECT_EQ(got, c.lengths) << testing::PrintToString(c.in);
  }
  EXPECT_EQ(count_code_points("\xE4\xB8\xAD\x80z"), 3u);
}

TEST(Utf8Test, AppendEncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'a', U'\u00E9', U'\u4E2D', U'\U0001F600'}) append_utf8(out, cp);
  EXPECT_EQ(out, "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
}

TEST(Utf8Test, UnicodeSpaceIsTrimmedFromBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\xC2\x85" "a b\xC2\xA0", "a b"},                      // U+0085, U+00A0
      {"\xE2\x80\xA8\xE3\x80\x80x\xE2\x80\x8A", "x"},          // U+2028, U+3000, U+200A
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},                // U+200B is no space
      {"\xFF x \xFF", "\xFF x \xFF"},                          // ill-formed bytes are no space
      {" \xE4\xB8\xAD ", "\xE4\xB8\xAD"},
      {" \xC2\xA0\tx y\t\xE3\x80\x80 ", "x y"},                // ASCII and other spaces mixed
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.want) << c.in;
  EXPECT_TRUE(is_unicode_space(0x1680));
  EXPECT_FALSE(is_unicode_space(0x200B));
  EXPECT_FALSE(is_unicode_space(0x1C));
}

TEST(Utf8Test, ValidUtf8ReplacesEachIllFormedPiece) {
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(to_valid_utf8("\xE4\xB8"), "\xEF\xBF\xBD");  // one cut sequence, one replacement
  EXPECT_EQ(to_valid_utf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tobrin
