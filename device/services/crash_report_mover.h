// Trigger of the device's crash-report mover: opening the service starts it,
// and it answers with four bytes.
#pragma once

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::device::services {

// Blocks until the answer arrives, bounded by ctx's deadline or 30 seconds
// when ctx has none. Failures: the dial error behind "crash-report mover: open
// service ..."; a read error (time-out, early close) behind "crash-report
// mover: read answer"; any answer but "ping" as "crash-report mover:
// unexpected answer" with the bytes in hex. The connection is always closed.
Result<void> trigger_crash_report_mover(const Context& ctx, const Device* device);

}  // namespace tobrin::device::services
