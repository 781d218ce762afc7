// Joining running processes with installed apps: by bundle path when the
// process reports a path, by executable name otherwise (a name two apps share
// matches neither). Pure functions; no device I/O here.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "device/services/app_record.h"
#include "services/devices/instruments.h"

namespace tobrin::services::devices {

using device::services::AppRecord;

// Removed from process and bundle paths before they are compared.
inline constexpr std::string_view kPathPrefix = "file:///private";

struct AppMatch {
  const AppRecord* app = nullptr;
  bool ambiguous = false;
};
using ExecutableIndex = std::map<std::string, AppMatch>;

std::string executable_key(const AppRecord& app);
ExecutableIndex index_apps_by_executable(const std::vector<AppRecord>& apps);
std::string strip_path_prefix(std::string_view path);
const AppRecord* app_for_process_path(const std::vector<AppRecord>& apps, std::string_view path);
const AppRecord* find_app_for_process(const std::vector<AppRecord>& apps, const ExecutableIndex& index,
                                      const RunningProcess& p);
// The last element of RealAppName, or Name when that is "." or "/".
std::string process_executable(const RunningProcess& p);
// One ProcessDetail row per process, in order.
nlohmann::json process_details(const std::vector<RunningProcess>& processes,
                                       const std::vector<AppRecord>& apps);

}  // namespace tobrin::services::devices
