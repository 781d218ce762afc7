// Test helpers shared by the tunnel tests.
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::tunnel::testing {

// Characters that are not hex digits are skipped, so "00 2c" gives the two bytes 0x00 and 0x2c.
inline Bytes hex(std::string_view s) {
  Bytes out;
  // -1 means that no high digit is waiting for its partner.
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

// Keeps every write apart; can fail the n-th write.
class RecordingWriter final : public Writer {
 public:
  std::vector<Bytes> writes;
  // Counted from zero against the writes kept so far. A refused write is not kept, so once
  // reached, later writes fail too; -1 never matches.
  int fail_at = -1;
  Result<void> write(ByteView d) override {
    if (static_cast<int>(writes.size()) == fail_at) return fail("write refused", ErrorKind::kIo);
    writes.emplace_back(d.begin(), d.end());
    return {};
  }
  Bytes all() const {
    Bytes out;
    for (const auto& w : writes) append(out, ByteView(w));
    return out;
  }
};

}  // namespace tobrin::device::tunnel::testing
