// Binds the power-log service: the date listings, the battery and time-zone
// reads of one date, the raw table queries, the device sync and the merge.
// Each call runs on a service of its own; they share only the store.
#pragma once

#include "app/method_table.h"
#include "services/devices/device_access.h"

namespace tobrin::app {

Result<void> bind_powerlog_service(MethodTable& table, services::devices::DeviceAccessPtr access);

}  // namespace tobrin::app
