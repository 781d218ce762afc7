// The device tools' instruments connection (system-file listing,
// screenshots, the location from iOS 17): the device's instruments service
// through the device session's connect-with-retry, so a device that offers
// it only through its tunnel is reached there.
#pragma once

#include <memory>

#include "base/context.h"
#include "base/result.h"
#include "device/instruments/connection.h"
#include "device/manager.h"

namespace tobrin::services::tools {

// ctx bounds the opening only (the default limit when it has none); the
// caller closes the connection.
Result<std::unique_ptr<device::instruments::InstrumentsConnection>> open_tools_instruments(const Context& ctx,
                                                                                          device::Device& d);

}  // namespace tobrin::services::tools
