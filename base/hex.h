// Bytes as lower-case hexadecimal text, two digits per byte.
#pragma once

#include <string>

#include "base/bytes.h"

namespace tobrin {

inline void append_hex(std::string& out, ByteView bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0f]);
  }
}

inline std::string hex_lower(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  append_hex(out, bytes);
  return out;
}

}  // namespace tobrin
