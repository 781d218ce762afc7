// DeviceFileService: the bound methods of the device file pages (user files
// over AFC, system files through the instruments listing) and of the
// crash-log page (the crash-report copy service and the mover).
//
// No state: every call opens its own connections and closes them before it
// returns, on every path. Calls with a time limit run under 60 s; the copies
// (FileToPC, FileToMobile, CrashReportSave) have none, but every exchange of
// theirs with the device is still bounded (kExchangeLimit), so a stalled
// device ends them with a time-out.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "core/api_result.h"
#include "device/manager.h"
#include "services/devices/device_access.h"
#include "device/services/afc_client.h"

namespace tobrin::services::tools {

// A copy to the PC names no folder to copy into.
inline constexpr std::string_view kErrNoPcFolder = "copy to PC: no target folder was chosen";

class DeviceFileService {
 public:
  explicit DeviceFileService(devices::DeviceAccessPtr access) : access_(std::move(access)) {}

  // The user-file and system-file pages.
  core::ApiResult ListDirAfc(const std::string& dir);
  core::ApiResult MakeDir(const std::string& dir);
  core::ApiResult Remove(const std::vector<std::string>& paths);
  core::ApiResult RemoveEmptyDir(const std::string& dir);
  core::ApiResult FileToPC(const std::vector<std::string>& device_paths, const std::string& pc_dir);
  core::ApiResult FileToMobile(const std::string& device_dir, const std::vector<std::string>& pc_paths);
  core::ApiResult ListDir(const std::string& dir);

  // The crash-log page (crash_service.cpp).
  core::ApiResult CrashReportCollect();
  core::ApiResult CrashReportList(const std::string& dir, const std::string& pattern);
  core::ApiResult CrashReportRemove(const std::vector<std::string>& paths);
  core::ApiResult CrashReportSave(const std::vector<std::string>& paths, const std::string& pc_dir);
  core::ApiResult ReportFileView(const std::string& path);

 private:
  devices::DeviceAccessPtr access_;
};

// The listing as the pages read it (the record's keys in field order).
nlohmann::ordered_json afc_list_json(const std::vector<device::services::AfcFileInfo>& list);

}  // namespace tobrin::services::tools
