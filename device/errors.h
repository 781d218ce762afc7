// Error values of the device manager, tested anywhere in a chain with e.is(id).
#pragma once

#include "base/error.h"

namespace tobrin::device {

// The device offers no service of that name (tunnel directory or lockdown).
extern const ErrorId kErrServiceNotFound;
// The device has no way to open services.
extern const ErrorId kErrNoDialer;
// No device matches the request.
extern const ErrorId kErrDeviceNotFound;

}  // namespace tobrin::device
