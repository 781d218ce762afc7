// The names of the user apps installed on the selected device, read through
// the installation proxy once per device and kept until the device changes or
// a sync clears them.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "device/services/app_record.h"

namespace tobrin::services::powerlog {

// Lower-cased app key (bundle identifier or executable) → display name.
using NameMap = std::unordered_map<std::string, std::string>;

// The name map of a list of installed apps: identifiers first-to-last (a later
// duplicate overwrites), executables only where no key exists yet.
NameMap user_app_names(const std::vector<device::services::AppRecord>& apps);

// The shared map of the selected device; callers copy before changing it.
Result<std::shared_ptr<const NameMap>> cached_user_app_names();
void reset_user_app_name_cache();

}  // namespace tobrin::services::powerlog
