// The installed-app names that BackupService holds for the readers that name
// apps: read from the selected device's installation proxy, replaced whole
// under a write lock, fetched under the read lock and read without it.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/api_result.h"
#include "services/devices/device_access.h"
#include "unback/readers/personal/app_names.h"

namespace tobrin::services::content {

using unback::personal::AppNames;

struct InstalledAppNames {
  std::shared_ptr<const AppNames> names = std::make_shared<const AppNames>();
  std::shared_ptr<const std::set<std::string>> user_apps = std::make_shared<const std::set<std::string>>();
};

// A stalled device gives up after this and yields no names.
inline constexpr std::chrono::seconds kAppNamesLimit{20};

// The "User" then "System" apps of the selected device: trimmed bundle id to
// its display name, else bundle name, else id. Empty when no device answers.
InstalledAppNames load_installed_app_names(const devices::DeviceAccess& access,
                                           std::chrono::milliseconds limit = kAppNamesLimit);

class AppNameStore {
 public:
  // Loads with no lock held, then swaps both in; always Status 0.
  core::ApiResult PreloadInstalledAppNameMap(const devices::DeviceAccess& access);
  // The stored names, or (when there are none) names loaded for this call only.
  std::shared_ptr<const AppNames> names_for_call(const devices::DeviceAccess& access) const;
  // The stored names only (empty until preloaded): the map is replaced
  // whole, so it is read after the lock is released.
  std::shared_ptr<const AppNames> preloaded() const;
  // Names and user-app ids together: the stored ones, else loaded for this call.
  InstalledAppNames for_call(const devices::DeviceAccess& access) const;
  void replace(InstalledAppNames loaded);

 private:
  mutable std::shared_mutex mu_;
  InstalledAppNames stored_;
};

// The process's one store (beside BackupService's operation slot).
AppNameStore& app_name_store();

}  // namespace tobrin::services::content
