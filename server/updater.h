// Self-update: whether this installation can replace itself, and the update
// itself: a fixed sequence of checks, the download (one pass into the file,
// the SHA-256 digest and the progress events; three attempts), the
// installation beside the executable, then the end of this process.
// `updateProgress` events {phase, percent} go to the UI context when it is set.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/result.h"
#include "server/config_refresh.h"
#include "server/zip_install.h"

namespace tobrin::server {

// Counts the bytes of one download and sends "downloading" whenever the
// whole percentage changes (never when no length was declared).
class DownloadProgressWriter {
 public:
  explicit DownloadProgressWriter(std::int64_t total) : total_(total) {}
  void write(std::size_t bytes);

 private:
  std::int64_t total_;  // -1: not declared
  std::int64_t written_ = 0;
  int last_percent_ = 0;
};

void emit_update_progress(std::string_view phase, int percent);

struct UpdaterDeps {
  std::function<CurrentRemoteConfig()> current_config;
  std::function<Result<std::string>()> executable_path;
  std::string package_prefix;  // "https://<host>/"
  std::string ca_pem;          // trust roots for downloads; empty: the system's
  std::filesystem::path temp_root;
  std::function<void(std::string_view reason)> send_run_report;
  TaskStarter start_task;
  ProcessStarter start_process;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;  // measures attempts
  std::function<std::int64_t()> unix_now;
  std::chrono::milliseconds download_deadline{std::chrono::minutes(10)};
};

class Updater {
 public:
  explicit Updater(UpdaterDeps deps) : d_(std::move(deps)) {}

  // The bound method's work, on the caller's thread; one at a time.
  Result<void> start_update();
  // Into a new temporary folder; the package's path. On any failure the
  // folder is gone again.
  Result<std::string> download_update_package(const std::string& url, const std::string& expected_sha256);

  // Whether this installation can replace itself with the configuration's
  // package, tested in order: a package and its digest are named, the
  // address lies below the update site, the package is a ".zip" (by the name
  // the download gives it), the executable's folder is writable. When not,
  // the error says which (its text is a row of the shell's error mapper).
  Result<void> self_update_check(const RemoteConfig& config);
  bool self_update_possible(const RemoteConfig& config) { return self_update_check(config).has_value(); }
  bool install_dir_writable();

  // Start task: up to 5 tries, 2 s apart, to remove what an update left.
  void post_update_cleanup(std::stop_token stop);

 private:
  Result<void> run_update();
  Result<std::string> download_with_retries(const std::string& url, const std::string& sha256);
  void quit_after_update();

  UpdaterDeps d_;
  std::atomic<std::uint32_t> update_in_progress_{0};
};

// A file can be made in `folder` (the probe is removed again).
bool can_write_dir(const std::filesystem::path& folder);

}  // namespace tobrin::server
