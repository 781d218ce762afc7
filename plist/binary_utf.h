// Text conversions of the binary form: its one-byte strings are Latin-1 and
// its wide strings UTF-16 big-endian; nodes hold UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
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
// True when every byte is below 0x80.
bool is_ascii(std::string_view s);

}  // namespace tobrin::plist
