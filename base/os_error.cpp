#include "base/os_error.h"

#include <cstring>

namespace tobrin {

Error system_error(std::string what, int err) {
  return Error(std::move(what) + ": " + std::strerror(err), ErrorKind::kIo).with_detail(OsErrorNumber{err});
}

int os_error_number(const Error& e) {
  const auto* n = e.find<OsErrorNumber>();
  return n == nullptr ? 0 : n->value;
}

}  // namespace tobrin
