/*
 * Fills 16 bytes with random data, fixes the version and variant bits, and prints them as hex in
 * groups of 8-4-4-4-12 digits.
 */
#include "base/uuid.h"

#include <sys/random.h>

#include <cstdint>
#include <cstdio>

#include "base/sys_call.h"

namespace tobrin {

Result<std::string> random_uuid_upper() {
  std::uint8_t b[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, so each pass requests the rest.
  while (got < sizeof b) {
    auto n = TRY(sys_call("random uuid", [&] { return ::getrandom(b + got, sizeof b - got, 0); }));
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  // The top bits become 10, so this byte's first digit is 8, 9, A or B.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(out);
}

}  // namespace tobrin
