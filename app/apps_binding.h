// Binds the bound methods of the apps and profile services (DeviceAppService
// 54-61, DeviceProfileService 90-94) into the method table. The services
// hold no state of their own beyond the shared device access.
#pragma once

#include "app/method_table.h"
#include "platform/bridge.h"
#include "services/devices/device_access.h"

namespace tobrin::app {

Result<void> bind_app_services(MethodTable& table, services::devices::DeviceAccessPtr access);

// The asset server's middleware that serves the stored app icons.
platform::Middleware icon_middleware();

}  // namespace tobrin::app
