#include "base/sys_call.h"

#include <unistd.h>

#include <cstring>
#include <string>

namespace tobrin {
namespace {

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
    auto n = TRY(sys_call(what, [&] { return ::write(fd, data.data(), data.size()); }));
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> sys_close(int fd, std::string_view what) {
  if (::close(fd) == 0 || errno == EINTR) return {};
  return fail(sys_error(what, errno));
}

}  // namespace tobrin
