// ConsoleLogService: the console-log page's service. One console at a time
// streams the selected device's system log (filtered by keyword and "[pid]",
// both changeable while it runs) into a log file in the data folder and, in
// batches, to the page; the process page's timed log scan finds process
// pairs in the same log.
//
// A console runs under its own stop source, not under the bound call: a new
// start or LogListenerClose stops it, and its watcher then closes the device
// connection so that a waiting read returns. A start only publishes its file
// (the commit step, under state_mu_) while it is still wanted; until then
// every way out deletes the file.
// Locks: state_mu_ (log path, stop functions) and filter_mu_ (the two
// filters) are never held together.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/wait_group.h"
#include "core/api_result.h"
#include "device/manager.h"
#include "services/devices/device_access.h"

namespace tobrin::services::console {

// "console-<local YYYYMMDD-hhmmss><ms, 3 digits>-p<pid>.log".
std::string console_log_file_name(std::chrono::system_clock::time_point t, int pid);

// Two process ids of a pair in a system-log line: group 1 the process
// ("pid"), group 2 its parent ("ppid").
inline constexpr std::string_view kMiniProgramPattern = R"(\bpid[=: ]+(\d+)\b.*?\bppid[=: ]+(\d+)\b)";
// The pairs of one line (first line only), none when it has none or one of
// the ids is "0".
std::optional<std::pair<std::string, std::string>> mini_program_pair(const std::regex& pattern, std::string_view line);

inline constexpr std::string_view kErrConsoleStopped = "console stopped before it started";
inline constexpr std::string_view kErrNoConsoleLog = "no console log to export";

class ConsoleLogService : public std::enable_shared_from_this<ConsoleLogService> {
 public:
  static std::shared_ptr<ConsoleLogService> create(devices::DeviceAccessPtr access);
  ConsoleLogService(const ConsoleLogService&) = delete;
  ConsoleLogService& operator=(const ConsoleLogService&) = delete;

  // --- bound methods ---
  // None when it ended by an exception.
  std::optional<core::ApiResult> StartConsoleListener(const std::string& bundle_id, const std::string& pid,
                                                      const std::string& keyword, bool log_only);
  core::ApiResult ChangeKeyOrPid(const std::string& keyword, const std::string& pid);
  core::ApiResult LogListenerClose();
  core::ApiResult ExportLog(const std::string& dest);
  std::optional<core::ApiResult> GetMiniProgramId(std::int64_t seconds);
  core::ApiResult MiniProgramIdListenerClose();

  bool passes_console_filter(std::string_view text);

  // --- tests ---
  std::string log_path_ForTesting();
  // Waits for the consoles' background tasks to end.
  bool wait_for_consoles_ForTesting(std::chrono::milliseconds limit);
  void set_batch_interval_ForTesting(std::chrono::milliseconds interval);

 private:
  explicit ConsoleLogService(devices::DeviceAccessPtr access) : access_(std::move(access)) {}
  struct Console;

  void set_console_filter(const std::string& keyword, const std::string& pid);
  void set_pid_filter(const std::string& pid);
  bool commit(Console& console);
  void pump_syslog(std::shared_ptr<Console> console);
  // Launches the app and streams its output, unfiltered, to the file and the page.
  core::ApiResult observe_app_output(const std::shared_ptr<Console>& console, device::Device& d,
                                     const std::string& bundle_id);

  devices::DeviceAccessPtr access_;
  std::string filter_keyword_;
  std::string filter_pid_;
  std::shared_mutex filter_mu_;
  std::string log_path_;
  std::mutex state_mu_;
  std::shared_ptr<std::stop_source> stop_console_;
  std::shared_ptr<std::stop_source> stop_scan_;

  WaitGroup console_tasks_;
  std::chrono::milliseconds batch_interval_{300};
};

}  // namespace tobrin::services::console
