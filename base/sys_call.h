// System calls outside base/ and platform/ go through here: a call is made
// again while it is interrupted (EINTR), and a failure becomes an Error
// "<what>: <the system's reason>" (kIo) that keeps the error number, so no
// other code reads errno.
#pragma once

#include <sys/uio.h>

#include <cerrno>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin {

// "<what>: <strerror(number)>", kIo, with the number kept for sys_error_number().
Error sys_error(std::string_view what, int number);
// The error number of an Error made here (anywhere in its chain), or 0.
int sys_error_number(const Error& e);

// `call` returns a system call's integer result (negative on failure, with
// errno set). Not for close(), which must not be repeated: see sys_close().
template <class F>
auto sys_call(std::string_view what, F&& call) -> Result<std::invoke_result_t<F&>> {
  for (;;) {
    auto r = call();
    if (r >= 0) return r;
    if (errno != EINTR) return fail(sys_error(what, errno));
  }
}

// Every byte of `data`, over short writes.
Result<void> sys_write_all(int fd, ByteView data, std::string_view what);
// Every byte of the pieces in order, over short writes; the pieces are
// advanced in place.
Result<void> sys_writev_all(int fd, std::span<iovec> pieces, std::string_view what);
// Closes `fd` once (an interrupted close has closed it too); a failure means
// written data may not have reached the file.
Result<void> sys_close(int fd, std::string_view what);

}  // namespace tobrin
