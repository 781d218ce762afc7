// Binds the backup service's calls on an extracted tree: which data kinds it
// holds, its folders, reading a kind for the viewer, the readers of personal
// data, apps, notes and messages, the installed-app names of the selected
// device, and the content exports. The readers keep no state between calls.
#pragma once

#include "app/method_table.h"
#include "services/devices/device_access.h"

namespace tobrin::app {

Result<void> bind_unback_content(MethodTable& table, const services::devices::DeviceAccessPtr& access);

}  // namespace tobrin::app
