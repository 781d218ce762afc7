// Binds the device service (device list, selection, information sheet,
// attach/detach listener) and the usbmux service check.
#pragma once

#include "app/method_table.h"
#include "services/devices/device_service.h"

namespace tobrin::app {

// `device` must outlive the table.
Result<void> bind_device_service(MethodTable& table, services::devices::DeviceService& device);

}  // namespace tobrin::app
