// The simulated lockdown service on port 62078 of every device.
#pragma once

#include "base/context.h"
#include "base/io.h"
#include "testing/devsim/device.h"

namespace tobrin::devsim {

// Serves one lockdown connection until the client closes it or the stream
// fails. Switches `plain` to TLS after a StartSession that it accepts.
void serve_lockdown(SimDevice& device, Stream& plain, const Context& ctx);

}  // namespace tobrin::devsim
