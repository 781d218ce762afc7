// What the backup page lists: the records of the selected device and what
// each was made from, the space a new backup needs, the categories and apps
// a partial backup offers, and the apps a record holds with their names
// (bindings 125, 126, 127, 129, 130, 133).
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

namespace tobrin::services::backup {

core::ApiResult GetBackupRecords();
core::ApiResult GetBackupRecordSelection(const std::string& record_path);
core::ApiResult GetBackupSpaceInfo();
core::ApiResult ListPartialBackupItems();

// Free bytes of the volume holding `path`, or of its nearest existing parent.
Result<std::uint64_t> host_free_bytes(const std::filesystem::path& path);

struct InstalledAppNames {
  std::map<std::string, std::string, std::less<>> names;  // bundle id → display name
  std::set<std::string, std::less<>> user_ids;
};
// Names of the selected device's user and system apps; empty when the device
// or its app list cannot be reached.
InstalledAppNames load_installed_app_names();

// The app names of the backup page, filled on demand and replaced whole.
class AppNameCache {
 public:
  static AppNameCache& instance();
  core::ApiResult PreloadInstalledAppNameMap();
  // The cached maps, or a fresh lookup (not stored) while the names are empty.
  InstalledAppNames get();
  void set_ForTesting(InstalledAppNames names);

 private:
  std::shared_mutex mu_;
  std::shared_ptr<const InstalledAppNames> names_ = std::make_shared<InstalledAppNames>();
};

// Ignored in app data: "._" files and two system files.
bool is_ignored_data_file(std::string_view name);
bool app_has_data(const std::filesystem::path& apps_folder, std::string_view bundle_id);
core::ApiResult ListBackupApps(AppNameCache& names, const std::string& record_path);

}  // namespace tobrin::services::backup
