// Errors of operating-system calls that keep the system's error number in the
// chain, so callers can classify them by number (a full disk, a missing file)
// and not only by text.
#pragma once

#include <string>

#include "base/error.h"

namespace tobrin {

// The detail an operating-system error carries (Error::find<OsErrorNumber>()).
struct OsErrorNumber {
  int value = 0;
};

// "<what>: <the system's text for err>", kind kIo, with OsErrorNumber{err}.
Error system_error(std::string what, int err);
// The first error number in the chain, or 0.
int os_error_number(const Error& e);

}  // namespace tobrin
