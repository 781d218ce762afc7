// The names of the user apps installed on the selected device, read through
// the installation proxy once per device and kept until the device changes or
// a sync clears them.
#pragma once

#include <memory>

#include "base/result.h"
#include "services/devices/device_access.h"
#include "services/powerlog/app_names.h"

namespace tobrin::services::powerlog {

// The shared map of the selected device; callers copy before changing it.
Result<std::shared_ptr<const NameMap>> cached_user_app_names(const devices::DeviceAccess& access);
void reset_user_app_name_cache();

}  // namespace tobrin::services::powerlog
