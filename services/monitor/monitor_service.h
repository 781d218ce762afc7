// MonitorService: the bound service object of the performance-monitor pages
// and the frame its listeners run in.
//
// A session runs from StartListeners to CloseListeners: the start creates
// the session's record directory and a fresh RecordWriter and starts one
// background task per chosen listener, then waits until one of them runs
// (or its limit passes): when every listener failed, the start fails with
// the first one's message and leaves the previous record as it was. The
// close stops them, waits for them, and merges what they recorded with the
// record summary into the record file. Listeners learn that they must stop by generation: closing
// a kind advances its counter, and every listener compares the counter it
// started with at the top of each round (listener_stale). Kind 4 (core
// profile) also stops through its cancel function, kind 5 (the screenshot
// loop) through its stop signal, which wakes a blocked request.
//
// Locks: lifecycle_mu_ (whole start and close, never taken by a listener),
// then briefly flags_mu_ or record_mu_. Code holding flags_mu_ takes no
// other lock; cancel functions and stop signals are fired outside it.
// Always owned by a shared_ptr (create()): background tasks keep it alive.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/wait_group.h"
#include "core/api_result.h"
#include "services/devices/device_access.h"
#include "services/monitor/record_words.h"
#include "services/monitor/record_writer.h"

namespace tobrin::services::monitor {

// Listener kinds, as the user interface numbers them.
enum ListenerKind : int {
  kSystemListener = 0,
  kGpuListener = 1,
  kNetworkListener = 2,
  kEnergyListener = 3,
  kCoreProfileListener = 4,
  kScreenshotListener = 5,
};
inline constexpr int kListenerKindCount = 6;
inline constexpr int kRunnerKindCount = 5;  // kinds 0-4 have runners
// The service name of kinds 0-4 ("system", "gpu", ...); none for others.
std::optional<int> kind_of_service(std::string_view name);

// What a runner is started with.
struct ListenerStart {
  std::uint64_t generation = 0;
  bool record = false;             // the system listener's record flag
  std::vector<std::int64_t> pids;  // GPU and energy
  // Set by StartListeners: a runner that loops in its own call (rather than
  // returning once its loop runs elsewhere) calls it when the loop runs.
  std::function<void()> running;
};

class MonitorService;
// Starts one listener and returns its envelope (a failure made by
// error_result), or none when it ended by an exception (already logged).
// A runner that starts a background task for its loop adds one to
// listener_tasks() first and marks it done when the loop ends.
using ListenerRunner = std::function<std::optional<core::ApiResult>(MonitorService&, const ListenerStart&)>;
using ListenerRunners = std::array<ListenerRunner, kRunnerKindCount>;
// The listeners on the device's instruments service (listeners.cpp).
ListenerRunners device_listener_runners();

struct ScreenshotEntry {
  std::string ImagePath;
  std::int64_t TimeStamp = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ImagePath", &ScreenshotEntry::ImagePath),
                      json_field("TimeStamp", &ScreenshotEntry::TimeStamp)};
  }
  nlohmann::json to_json() const { return nlohmann::json(to_json_record(*this)); }
};

// Time limits; tests shorten them.
struct MonitorLimits {
  std::chrono::milliseconds listener_wait{15000};      // start/close wait for earlier listeners
  std::chrono::milliseconds listener_start{20000};     // the start waits this long for one to run or all to fail
  std::chrono::milliseconds process_table_inner{3000};  // the snapshot's own limit
  std::chrono::milliseconds process_table_outer{4000};  // how long the close waits for it
  std::chrono::milliseconds instruments_call{30000};    // one screenshot or attribute request
  std::int64_t record_size_limit = kRecordSizeLimit;
  std::chrono::milliseconds tick{1000};           // the listeners' period
  std::chrono::milliseconds first_table{10000};   // the system listener's first process table
  std::chrono::milliseconds table_refresh{30000}; // at most one rebuild of it per period
};

class MonitorService : public std::enable_shared_from_this<MonitorService> {
 public:
  static std::shared_ptr<MonitorService> create(devices::DeviceAccessPtr access,
                                                ListenerRunners runners = device_listener_runners());
  MonitorService(const MonitorService&) = delete;
  MonitorService& operator=(const MonitorService&) = delete;

  // --- bound methods ---
  core::ApiResult StartListeners(const std::vector<std::string>& services, const std::vector<std::int64_t>& pids);
  core::ApiResult CloseListeners(const std::vector<std::string>& services, const std::string& record_dir,
                                 const std::vector<std::string>& charts);
  core::ApiResult ListenerFlagClose(int kind);
  void SetFlagClose(int kind, bool flag);
  bool GetFlagClose(int kind);
  // The single-kind starts; none when the runner ended by an exception.
  std::optional<core::ApiResult> StartSystemMonitorListener(bool record);
  std::optional<core::ApiResult> StartGPUMonitorListener(const std::vector<std::int64_t>& pids);
  std::optional<core::ApiResult> StartNetworkMonitorListener();
  std::optional<core::ApiResult> StartEnergyListener(const std::vector<std::int64_t>& pids);
  std::optional<core::ApiResult> StartCoreProfileSessionListener();
  core::ApiResult GetSysmonProcessAttributes();
  core::ApiResult TaskScreenshot(const std::string& dir);
  core::ApiResult ScreenshotListener(const std::string& dir, std::int64_t delay_ms);
  core::ApiResult MonitorRecordSize();
  core::ApiResult ExportMonitorFile(const std::string& dest);

  // --- for the listeners ---
  std::uint64_t listener_generation(int kind);
  bool listener_stale(int kind, std::uint64_t generation);
  WaitGroup& listener_tasks() { return listener_tasks_; }
  // Logs and reports a current listener's failure ("Monitor_listener_failed");
  // nothing for a success, none, or a listener that was closed meanwhile.
  void report_listener_failure(std::string_view service, int kind, std::uint64_t generation,
                               const std::optional<core::ApiResult>& result);
  // Records one sample of a stream ("system", "gpu", ...): cleaned in place
  // (NaN floats become null), appended, and the session stopped once the
  // record reaches its size limit. Nothing after shutdown.
  void append_record_sample(std::string_view stream, nlohmann::json& sample);
  // The running core-profile session's cancel; closing kind 4 calls it.
  void set_core_profile_cancel(std::function<void()> cancel);
  // Sets it only while `generation` is kind 4's current one.
  bool set_core_profile_cancel_if_current(std::uint64_t generation, std::function<void()> cancel);
  MonitorLimits limits();
  // Listener helpers that outlive their call (process-table builds).
  WaitGroup& background_tasks() { return background_; }
  // What the system listener keeps for the record summary.
  void set_cpu_count(int count);
  void set_last_process_identities(std::vector<nlohmann::json> rows);

  // --- process facts outside the listeners ---
  // {"pid", "name", "CFBundleIdentifier", "CFBundleDisplayName"} per process
  // (within 3 s), none on any failure.
  std::optional<std::vector<nlohmann::json>> refresh_process_table();
  // The same, giving up after 4 s (the late answer is dropped).
  std::optional<std::vector<nlohmann::json>> refresh_process_table_timed();

  const devices::DeviceAccess& device_access() const { return *access_; }

  // --- application shutdown ---
  // Closes every kind, stops recording and closes the writer; waits for
  // nothing and writes no record file.
  void shutdown_monitor();

  // --- tests ---
  void set_limits_ForTesting(const MonitorLimits& limits);
  // Waits for the sweeps that StartListeners started and for process-table
  // requests given up on (they end within their own limit).
  void wait_for_background_ForTesting();
  std::string record_file_path_ForTesting();

 private:
  MonitorService(devices::DeviceAccessPtr access, ListenerRunners runners)
      : access_(std::move(access)), runners_(std::move(runners)) {}

  struct StartGate;
  std::optional<core::ApiResult> run_single(int kind, ListenerStart start);
  // `index`: the listener's place among those of its start.
  void start_listener_task(const std::string& service, int kind, ListenerStart start, std::shared_ptr<StartGate> gate,
                           std::size_t index);
  bool wait_for_listeners(std::string_view what);
  // The failure of a start in which no listener runs (`first`: the first
  // listener's envelope, none when every one ended by an exception); removes
  // the session's folder.
  core::ApiResult abandon_start(const std::string& dir, std::optional<core::ApiResult> first);

  // Record handling (monitor_record.cpp).
  void discard_previous_record(const std::string& new_dir);
  void restart_record(const std::string& record_dir);
  std::shared_ptr<RecordWriter> take_record_writer();
  void stop_on_record_limit(std::int64_t limit);
  Result<void> write_screenshot_index(const std::string& record_dir, std::vector<ScreenshotEntry> shots);

  // Screenshots (screenshots.cpp).
  core::ApiResult screenshot_loop(const std::string& dir, std::int64_t delay_ms, std::uint64_t generation);
  void note_screenshot_dir(const std::string& dir);

  devices::DeviceAccessPtr access_;
  ListenerRunners runners_;

  // In the order of the service's record.
  std::array<bool, kListenerKindCount> close_flags_{};
  std::string record_file_path_;
  std::string screenshot_index_path_;
  std::function<void()> core_profile_cancel_;
  std::shared_ptr<std::stop_source> screenshot_stop_;
  std::mutex flags_mu_;
  WaitGroup listener_tasks_;
  std::mutex lifecycle_mu_;
  std::array<std::uint64_t, kListenerKindCount> generations_{};
  std::mutex record_mu_;
  std::shared_ptr<RecordWriter> record_writer_;
  std::vector<ScreenshotEntry> screenshots_;
  bool recording_stopped_ = false;
  bool limit_reached_ = false;
  std::vector<nlohmann::json> last_process_identities_;
  int cpu_count_ = 0;
  std::string screenshot_name_pattern_;

  std::mutex limits_mu_;
  MonitorLimits limits_;
  WaitGroup background_;
};

}  // namespace tobrin::services::monitor
