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

// Appends `in` (one byte per code point, U+0000..U+00FF) as UTF-8 to out.
void latin1_to_utf8(std::string_view in, std::string& out);
// Appends `units` big-endian UTF-16 code units from p as UTF-8 to out; a
// surrogate that is not part of a pair becomes U+FFFD.
void utf16be_to_utf8(const std::uint8_t* p, std::size_t units, std::string& out);
// Decodes UTF-8 into UTF-16 code units; each byte that is not part of a valid
// sequence becomes U+FFFD.
void utf8_to_utf16(std::string_view in, std::vector<std::uint16_t>& out);
// True when every byte is below 0x80. Inline: it runs once per text of a
// document, most of them a few bytes long.
inline bool is_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  while (n >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    if (w & 0x8080808080808080ull) return false;
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  }
  return true;
}

}  // namespace tobrin::plist
