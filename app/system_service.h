// SystemService (bound methods 0-12, 182-183): the configuration check and settings,
// reopening a monitor record, native dialogs, writing an export, opening a
// folder in the file manager and the clipboard. Dialog and clipboard calls go through the UI context
// (core/ui_context.h); they fail cleanly while it is not set yet.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/api_result.h"
#include "core/data_folders.h"
#include "core/log_sink.h"
#include "app/method_table.h"
#include "base/result.h"

namespace tobrin::app {

// Opens a path in the file manager (platform::reveal_in_file_manager in the
// program). Failures are only logged.
using Revealer = std::function<Result<void>(const std::string& path)>;

struct SystemServiceDeps {
  std::shared_ptr<core::DiskLayer> disks;
  Revealer reveal;
  core::WallClock clock;  // for the default export name
};

class SystemService {
 public:
  explicit SystemService(SystemServiceDeps deps);

  core::ApiResult check_config();                                   // 0
  core::ApiResult export_file(const std::string& content, bool raw,
                              std::string default_name);            // 2
  core::ApiResult get_config_data_path();                           // 3
  // Loads and thins a saved monitor record for the read-monitor page, writes
  // the cache copy it fetches, and hands back where everything is
  // (record_import.cpp).
  core::ApiResult get_drop_file(const std::string& path, const std::vector<std::int64_t>& pids);  // 4
  core::ApiResult open_directory_dialog();                          // 5
  core::ApiResult open_file_dialog(const std::string& pattern);     // 6
  void open_file_explorer(const std::string& target);               // 7
  core::ApiResult open_multiple_files_dialog();                     // 8
  core::ApiResult save_file(const std::string& default_name);       // 9
  core::ApiResult set_config(const std::string& path);              // 10
  core::ApiResult setting_backup_path(const std::string& folder);   // 11
  core::ApiResult write_clipboard(const std::string& text);         // 12
  // The map service keys of locating by address, as config.yaml holds them:
  // {"geocodePrimaryKey": ..., "geocodeFallbackKey": ...}.
  core::ApiResult get_geocode_keys();                               // 182
  // Stores both keys, trimmed (an empty one: that service is not asked).
  core::ApiResult set_geocode_keys(const std::string& primary, const std::string& fallback);  // 183

  // Opens the file manager on `path`; failures are logged, not returned.
  void reveal_in_explorer(const std::string& path);

  Result<void> bind(MethodTable& table);

 private:
  SystemServiceDeps deps_;
};

}  // namespace tobrin::app
