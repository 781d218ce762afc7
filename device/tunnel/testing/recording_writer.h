// A writer that keeps every write apart, for the tunnel tests.
#pragma once

#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "testing/test_util/hex.h"

namespace tobrin::device::tunnel::testing {

using test_util::hex;

// Keeps every write apart; can fail the n-th write.
class RecordingWriter final : public Writer {
 public:
  std::vector<Bytes> writes;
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
