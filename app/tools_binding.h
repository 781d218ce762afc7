// Binds the bound methods of the device tools: DeviceFileService (42-53),
// DeviceSystemService (21-35) and PcFileService (18-20).
#pragma once

#include "app/method_table.h"
#include "services/devices/device_access.h"

namespace tobrin::app {

Result<void> bind_tool_services(MethodTable& table, services::devices::DeviceAccessPtr access);

}  // namespace tobrin::app
