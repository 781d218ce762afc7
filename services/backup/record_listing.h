// What the backup page lists: the records of the selected device and what
// each was made from, the space a new backup needs, the categories and apps
// a partial backup offers, and the apps a record holds with their names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>

#include "base/result.h"
#include "core/api_result.h"
#include "services/devices/device_access.h"

namespace tobrin::services::backup {

core::ApiResult GetBackupRecords(const devices::DeviceAccess& access);
core::ApiResult GetBackupRecordSelection(const std::string& record_path);
core::ApiResult GetBackupSpaceInfo(const devices::DeviceAccess& access);
core::ApiResult ListPartialBackupItems(const devices::DeviceAccess& access);

// Free bytes of the volume holding `path`, or of its nearest existing parent.
Result<std::uint64_t> host_free_bytes(const std::filesystem::path& path);

struct ListedAppNames {
  std::map<std::string, std::string, std::less<>> names;  // bundle id → display name
  std::set<std::string, std::less<>> user_ids;
};

// The app names of the backup page: the backup service's installed-app names
// (app_names.h), read through `access`, or the names a test set.
class AppNameCache {
 public:
  explicit AppNameCache(devices::DeviceAccessPtr access) : access_(std::move(access)) {}
  ListedAppNames get();
  void set_ForTesting(ListedAppNames names);

 private:
  devices::DeviceAccessPtr access_;
  std::shared_mutex mu_;
  std::shared_ptr<const ListedAppNames> set_;
};

// Ignored in app data: "._" files and two system files.
bool is_ignored_data_file(std::string_view name);
bool app_has_data(const std::filesystem::path& apps_folder, std::string_view bundle_id);
core::ApiResult ListBackupApps(AppNameCache& names, const std::string& record_path);

}  // namespace tobrin::services::backup
