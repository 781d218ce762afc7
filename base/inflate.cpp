#include "base/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace tobrin {
namespace {

// One stream for one call: its state goes with the call.
class Stream {
 public:
  explicit Stream(int window_bits) { ready_ = inflateInit2(&z_, window_bits) == Z_OK; }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() {
    if (ready_) inflateEnd(&z_);
  }
  z_stream* get() { return ready_ ? &z_ : nullptr; }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// Output of a first guess of the size, grown by doubling: most streams end in
// one call, written straight into the result.
constexpr std::size_t kFirstGuessFactor = 4;
constexpr std::size_t kSmallestGuess = 256;
constexpr std::size_t kLargestStep = UINT_MAX;

}  // namespace

Result<Bytes> inflate_bytes(ByteView data, InflateFormat format, std::size_t limit) {
  Stream stream(format == InflateFormat::kGzip ? 16 + MAX_WBITS : MAX_WBITS);
  z_stream* z = stream.get();
  if (!z) return std::unexpected(Error("inflate: cannot start"));
  z->next_in = const_cast<Bytef*>(data.data());
  z->avail_in = static_cast<uInt>(std::min<std::size_t>(data.size(), kLargestStep));
  std::size_t unread = data.size() - z->avail_in;
  Bytes out(std::min(limit, std::max(kSmallestGuess, data.size() * kFirstGuessFactor)));
  std::size_t produced = 0;
  Bytef spare = 0;  // zlib wants somewhere to write even when no room is allowed
  while (true) {
    const std::size_t room = std::min(out.size() - produced, kLargestStep);
    z->next_out = room ? out.data() + produced : &spare;
    z->avail_out = static_cast<uInt>(room);
    const int rc = inflate(z, Z_FINISH);
    produced += room - z->avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return std::unexpected(Error("inflate: damaged stream (" + std::to_string(rc) + ")"));
    if (z->avail_in == 0 && unread > 0) {
      const auto more = static_cast<uInt>(std::min(unread, kLargestStep));
      z->avail_in = more;
      unread -= more;
    } else if (z->avail_out != 0) {
      // Room was left and input ran out before the stream ended: cut off.
      return std::unexpected(Error("inflate: damaged stream (" + std::to_string(rc) + ")"));
    }
    if (produced == out.size()) {
      if (out.size() >= limit) return std::unexpected(Error("inflate: output above " + std::to_string(limit) + " bytes"));
      out.resize(std::min(limit, std::max(kSmallestGuess, out.size() * 2)));
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace tobrin
