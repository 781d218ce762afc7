// DeviceAppService: the bound methods of the apps and processes pages. Each
// call checks the selection (where it should), bounds its work by a time
// limit, opens one device client for itself, closes it on every path, and
// answers an ApiResult. Thread-safe: calls share only the size cache.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "core/api_result.h"
#include "device/manager.h"
#include "device/services/app_record.h"
#include "services/devices/device_access.h"

namespace tobrin::services::apps {

// The record as the user interface reads it, keys in the record's field
// order (Raw, BundleID, BundleName, ...); bytes as Base64 texts.
nlohmann::ordered_json app_record_json(const device::services::AppRecord& app);

class DeviceAppService {
 public:
  explicit DeviceAppService(devices::DeviceAccessPtr access) : access_(std::move(access)) {}
  core::ApiResult GetAppIcons(const std::vector<std::string>& bundle_ids, bool force_refresh);
  core::ApiResult GetUserAppSizes();
  core::ApiResult InstallApp(const std::string& path);
  core::ApiResult KillApp(std::uint64_t pid);
  core::ApiResult LaunchApp(const std::string& bundle_id);
  core::ApiResult ListApp(const std::string& kind);
  core::ApiResult ListProcessDetail(bool only_applications);
  core::ApiResult UninstallApp(const std::string& bundle_id);

 private:
  devices::DeviceAccessPtr access_;
};

// The application type ListApp asks for: "all" -> "", "system" -> "System",
// anything else -> "User" (exact, case-sensitive).
std::string app_type_for_kind(const std::string& kind);

// Tests only: the clock of the 60-second size cache, and clearing it.
void set_size_cache_clock_ForTesting(std::function<std::chrono::steady_clock::time_point()> now);
void reset_size_cache_ForTesting();

}  // namespace tobrin::services::apps
