/*
 * Turns failed system calls into Errors that carry their errno value, and builds complete writes
 * and a single-shot close on that.
 */
#include "base/sys_call.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

namespace tobrin {
namespace {

// Being local to this file, the type cannot be mistaken for a detail attached elsewhere.
struct SysErrorNumber {
  int number;
};

}  // namespace

Error sys_error(std::string_view what, int number) {
  return Error(std::string(what) + ": " + std::strerror(number), ErrorKind::kIo).with_detail(SysErrorNumber{number});
}

int sys_error_number(const Error& e) {
  const SysErrorNumber* n = e.find<SysErrorNumber>();
  return n == nullptr ? 0 : n->number;
}

Result<void> sys_write_all(int fd, ByteView data, std::string_view what) {
  while (!data.empty()) {
    // write() may take fewer bytes than offered; the loop goes on with the rest.
    auto n = TRY(sys_call(what, [&] { return ::write(fd, data.data(), data.size()); }));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sys_writev_all(int fd, std::span<iovec> pieces, std::string_view what) {
  while (!pieces.empty() && pieces.front().iov_len == 0) pieces = pieces.subspan(1);
  while (!pieces.empty()) {
    // writev() refuses more than IOV_MAX pieces, so longer lists go out in batches.
    int count = static_cast<int>(std::min<std::size_t>(pieces.size(), IOV_MAX));
    auto n = static_cast<std::size_t>(TRY(sys_call(what, [&] { return ::writev(fd, pieces.data(), count); })));
    // With pieces of 3 and 5 bytes and n = 4, the first is dropped, n becomes 1, and the second
    // moves on by 1 with 4 bytes left. Empty pieces are dropped here too, even at n = 0.
    while (!pieces.empty() && n >= pieces.front().iov_len) {
      n -= pieces.front().iov_len;
      pieces = pieces.subspan(1);
    }
    if (n > 0) {
      pieces.front().iov_base = static_cast<std::uint8_t*>(pieces.front().iov_base) + n;
      pieces.front().iov_len -= n;
    }
  }
  return {};
}

Result<void> sys_close(int fd, std::string_view what) {
  if (::close(fd) == 0 || errno == EINTR) return {};
  return fail(sys_error(what, errno));
}

}  // namespace tobrin
