// Character sets of the OpenStep and GNUStep text forms: U+0000..U+00FF held
// as four 64-bit words; characters above U+00FF never belong.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace tobrin::plist::detail {

class TextCharSet {
 public:
  // Inclusive ranges of members.
  constexpr TextCharSet(std::initializer_list<std::pair<char32_t, char32_t>> ranges, bool invert = false) {
    for (auto [lo, hi] : ranges) {
      for (char32_t c = lo; c <= hi; ++c) words_[c / 64] |= std::uint64_t{1} << (c % 64);
    }
    if (invert) {
      for (auto& w : words_) w = ~w;
    }
  }
  constexpr bool contains(char32_t c) const { return c <= 0xFF && ((words_[c / 64] >> (c % 64)) & 1) != 0; }
  constexpr bool contains_byte(std::uint8_t b) const { return contains(b); }

 private:
  std::array<std::uint64_t, 4> words_{};
};

// Forces quoting in GNUStep output; ends a bare string in the reader.
inline constexpr TextCharSet kGnustepQuoteSet{{{0x00, 0x20},
                                               {0x22, 0x22},
                                               {0x27, 0x29},
                                               {0x2C, 0x2C},
                                               {0x3B, 0x3E},
                                               {0x5B, 0x5D},
                                               {0x60, 0x60},
                                               {0x7B, 0x7B},
                                               {0x7D, 0x7D},
                                               {0x7F, 0xFF}}};
// Forces quoting in OpenStep output: all but "$", "/", digits and ASCII letters.
inline constexpr TextCharSet kOpenstepQuoteSet{{{'$', '$'}, {'/', '/'}, {'0', '9'}, {'A', 'Z'}, {'a', 'z'}}, true};
inline constexpr TextCharSet kTextWhitespaceSet{{{0x08, 0x0D}, {0x20, 0x20}}};
inline constexpr TextCharSet kTextLineEndSet{{{0x0A, 0x0A}, {0x0D, 0x0D}}};
inline constexpr TextCharSet kBase64TextSet{{{'+', '+'}, {'/', '9'}, {'=', '='}, {'A', 'Z'}, {'a', 'z'}}};

}  // namespace tobrin::plist::detail
