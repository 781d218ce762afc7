/*
 * Converts between the Latin-1 or UTF-16 text of a document and UTF-8. The two conversions to
 * UTF-8 append to out, while utf8_to_utf16 clears it first. Malformed input does not stop a
 * conversion: it yields replacement characters and decoding goes on.
 */
#include "plist/binary_utf.h"

#include "base/utf8.h"

namespace tobrin::plist {

void latin1_wide_to_utf8(std::string_view in, std::string& out) {
  out.reserve(out.size() + in.size() * 2);
  for (char c : in) append_utf8(out, static_cast<unsigned char>(c));
}

void utf16be_to_utf8(const std::uint8_t* p, std::size_t units, std::string& out) {
  out.reserve(out.size() + units);
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t u = static_cast<char32_t>(p[2 * i] << 8 | p[2 * i + 1]);
    // The bound on i keeps a high surrogate in the last unit from reading past the input. Without
    // a low surrogate after it, just this unit is replaced.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char32_t v = static_cast<char32_t>(p[2 * i + 2] << 8 | p[2 * i + 3]);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, u >= 0xD800 && u <= 0xDFFF ? kReplacementCharacter : u);
  }
}

void utf8_to_utf16(std::string_view in, std::vector<std::uint16_t>& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    char32_t cp;
    std::size_t len = decode_utf8(in, i, cp);
    if (len == 0) {
      cp = kReplacementCharacter;
      len = 1;
    }
    i += len;
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600 here, which gives 0xD83D and 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<std::uint16_t>(cp));
    }
  }
}

}  // namespace tobrin::plist
