// Bytes written as hex in tests: "0a 1B ff" → {0x0a, 0x1b, 0xff}. Every
// character that is not a hex digit is skipped, so tables may space and
// group their bytes freely; a trailing odd digit is dropped. Test code only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::test_util {

inline Bytes hex(std::string_view s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

}  // namespace tobrin::test_util
