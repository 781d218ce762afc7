// Text conversions of the binary form: its one-byte strings are Latin-1 and
// its wide strings UTF-16 big-endian; nodes hold UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tobrin::plist {

// latin1_to_utf8 of a text with a byte above 0x7F.
void latin1_wide_to_utf8(std::string_view in, std::string& out);
// Appends `units` big-endian UTF-16 code units from p as UTF-8 to out; a
// surrogate that is not part of a pair becomes U+FFFD.
void utf16be_to_utf8(const std::uint8_t* p, std::size_t units, std::string& out);
// Decodes UTF-8 into UTF-16 code units; each byte that is not part of a valid
// sequence becomes U+FFFD.
void utf8_to_utf16(std::string_view in, std::vector<std::uint16_t>& out);
// True when every byte is below 0x80. Inline: it runs once per text of a
// document, most of them a few bytes long.
inline bool is_ascii(std::string_view s) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  const char* p = s.data();
  std::size_t n = s.size();
  auto word = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  auto half = [](const char* at) {
    std::uint32_t w;
    std::memcpy(&w, at, 4);
    return w;
  };
  // The last bytes in one load that may overlap the ones checked before.
  if (n >= 8) {
    for (; n > 8; p += 8, n -= 8) {
      if (word(p) & kHigh) return false;
    }
    return (word(p + n - 8) & kHigh) == 0;
  }
  if (n >= 4) return ((half(p) | half(p + n - 4)) & static_cast<std::uint32_t>(kHigh)) == 0;
  unsigned bits = 0;
  for (; n > 0; --n, ++p) bits |= static_cast<unsigned char>(*p);
  return bits < 0x80;
}

// Appends `in` (one byte per code point, U+0000..U+00FF) as UTF-8 to out.
// Inline for the common all-ASCII text, which is copied as it is.
inline void latin1_to_utf8(std::string_view in, std::string& out) {
  if (is_ascii(in)) {
    out.append(in);
  } else {
    latin1_wide_to_utf8(in, out);
  }
}

}  // namespace tobrin::plist
