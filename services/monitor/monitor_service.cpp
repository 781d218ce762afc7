#include "services/monitor/monitor_service.h"

#include <condition_variable>
#include <filesystem>

#include "base/closing.h"
#include "base/log.h"
#include "core/data_folders.h"
#include "core/events.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "services/monitor/listener_guard.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/system_record.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;
using core::ApiResult;
using core::error_result;
using core::ok;

namespace {

constexpr std::array<std::string_view, kRunnerKindCount> kServiceNames = {kStreamSystem, kStreamGpu, kStreamNetwork,
                                                                          kStreamEnergy, kStreamCore};

bool valid_kind(int kind) { return kind >= 0 && kind < kListenerKindCount; }

std::string message_text(const nlohmann::json& data) { return data.is_string() ? data.get<std::string>() : data.dump(); }

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::optional<int> kind_of_service(std::string_view name) {
  for (int k = 0; k < kRunnerKindCount; ++k) {
    if (kServiceNames[static_cast<std::size_t>(k)] == name) return k;
  }
  return std::nullopt;
}

std::shared_ptr<MonitorService> MonitorService::create(devices::DeviceAccessPtr access, ListenerRunners runners) {
  return std::shared_ptr<MonitorService>(new MonitorService(std::move(access), std::move(runners)));
}

MonitorLimits MonitorService::limits() {
  std::lock_guard lock(limits_mu_);
  return limits_;
}

void MonitorService::set_limits_ForTesting(const MonitorLimits& limits) {
  std::lock_guard lock(limits_mu_);
  limits_ = limits;
}

void MonitorService::wait_for_background_ForTesting() { (void)background_.wait_for(std::chrono::seconds(60)); }

std::string MonitorService::record_file_path_ForTesting() {
  std::lock_guard lock(record_mu_);
  return record_file_path_;
}

// --- close flags and generations ---

void MonitorService::SetFlagClose(int kind, bool flag) {
  if (!valid_kind(kind)) return;
  std::lock_guard lock(flags_mu_);
  auto k = static_cast<std::size_t>(kind);
  close_flags_[k] = flag;
  if (flag) ++generations_[k];
}

bool MonitorService::GetFlagClose(int kind) {
  if (!valid_kind(kind)) return false;
  std::lock_guard lock(flags_mu_);
  return close_flags_[static_cast<std::size_t>(kind)];
}

std::uint64_t MonitorService::listener_generation(int kind) {
  if (!valid_kind(kind)) return 0;
  std::lock_guard lock(flags_mu_);
  return generations_[static_cast<std::size_t>(kind)];
}

bool MonitorService::listener_stale(int kind, std::uint64_t generation) { return listener_generation(kind) != generation; }

ApiResult MonitorService::ListenerFlagClose(int kind) {
  SetFlagClose(kind, true);
  std::function<void()> cancel;
  std::shared_ptr<std::stop_source> stop;
  {
    std::lock_guard lock(flags_mu_);
    if (kind == kCoreProfileListener) cancel = std::exchange(core_profile_cancel_, nullptr);
    if (kind == kScreenshotListener) stop = std::exchange(screenshot_stop_, nullptr);
  }
  if (cancel) cancel();
  if (stop) stop->request_stop();
  return ok();
}

void MonitorService::set_core_profile_cancel(std::function<void()> cancel) {
  std::lock_guard lock(flags_mu_);
  core_profile_cancel_ = std::move(cancel);
}

bool MonitorService::set_core_profile_cancel_if_current(std::uint64_t generation, std::function<void()> cancel) {
  std::lock_guard lock(flags_mu_);
  if (generations_[kCoreProfileListener] != generation) return false;
  core_profile_cancel_ = std::move(cancel);
  return true;
}

void MonitorService::set_cpu_count(int count) {
  std::lock_guard lock(record_mu_);
  cpu_count_ = count;
}

void MonitorService::set_last_process_identities(std::vector<nlohmann::json> rows) {
  std::lock_guard lock(record_mu_);
  last_process_identities_ = std::move(rows);
}

// --- listener tasks ---

void MonitorService::report_listener_failure(std::string_view service, int kind, std::uint64_t generation,
                                             const std::optional<ApiResult>& result) {
  if (!result || result->Status == core::kStatusOk) return;
  if (listener_stale(kind, generation)) return;  // closed meanwhile: not a failure
  log::warn("monitor: listener failed", {{"service", std::string(service)}, {"error", result->Error}});
  core::emit_event(core::events::kMonitorListenerFailed,
                   {{"Service", std::string(service)}, {"Message", message_text(result->Data)}});
}

// How the listeners of one start came out. The start waits until one of
// them runs, every one has failed, or its limit passes; failures before
// then are held for it, since a start in which all failed is one failure of
// its own rather than one report per listener.
struct MonitorService::StartGate {
  struct Failure {
    std::size_t index = 0;  // the listener's place in the start's list
    std::string service;
    int kind = 0;
    std::uint64_t generation = 0;
    std::optional<ApiResult> result;  // none: the runner ended by an exception
  };

  explicit StartGate(std::size_t listeners) : expected(listeners) {}

  void note_running() {
    std::lock_guard lock(mu);
    running = true;
    cv.notify_all();
  }
  // False once the start has decided: the task then reports the failure itself.
  bool hold(Failure f) {
    std::lock_guard lock(mu);
    if (decided) return false;
    failures.push_back(std::move(f));
    cv.notify_all();
    return true;
  }
  // The failures held until now; `all_failed` when no listener runs.
  std::vector<Failure> decide(std::chrono::milliseconds limit, bool& all_failed) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, limit, [&] { return running || failures.size() == expected; });
    decided = true;
    all_failed = expected > 0 && !running && failures.size() == expected;
    return std::move(failures);
  }
  // The envelope of the listener first in the start's list that has one.
  static std::optional<ApiResult> first_result(const std::vector<Failure>& failures) {
    const Failure* first = nullptr;
    for (const auto& f : failures) {
      if (f.result && (first == nullptr || f.index < first->index)) first = &f;
    }
    if (first == nullptr) return std::nullopt;
    return first->result;
  }

  std::mutex mu;
  std::condition_variable cv;
  const std::size_t expected;
  bool running = false;
  bool decided = false;
  std::vector<Failure> failures;
};

void MonitorService::start_listener_task(const std::string& service, int kind, ListenerStart start,
                                         std::shared_ptr<StartGate> gate, std::size_t index) {
  listener_tasks_.add(1);
  auto self = shared_from_this();
  start.running = [gate] { gate->note_running(); };
  core::go_safe("monitor-" + service + "-listener", [self, service, kind, start = std::move(start), gate, index] {
    WaitGroupDone done(self->listener_tasks_);
    auto guarded = guard_listener(service + " listener",
                                  [&] { return self->runners_[static_cast<std::size_t>(kind)](*self, start); });
    std::optional<ApiResult> result = guarded ? *guarded : std::nullopt;
    if (result && result->Status == core::kStatusOk) {
      gate->note_running();
      return;
    }
    if (gate->hold({index, service, kind, start.generation, result})) return;
    self->report_listener_failure(service, kind, start.generation, result);
  });
}

std::optional<ApiResult> MonitorService::run_single(int kind, ListenerStart start) {
  start.generation = listener_generation(kind);
  std::string what(kServiceNames[static_cast<std::size_t>(kind)]);
  auto result = guard_listener(what + " listener", [&] { return runners_[static_cast<std::size_t>(kind)](*this, start); });
  return result ? *result : std::nullopt;
}

std::optional<ApiResult> MonitorService::StartSystemMonitorListener(bool record) {
  return run_single(kSystemListener, ListenerStart{0, record, {}});
}
std::optional<ApiResult> MonitorService::StartGPUMonitorListener(const std::vector<std::int64_t>& pids) {
  return run_single(kGpuListener, ListenerStart{0, false, pids});
}
std::optional<ApiResult> MonitorService::StartNetworkMonitorListener() { return run_single(kNetworkListener, {}); }
std::optional<ApiResult> MonitorService::StartEnergyListener(const std::vector<std::int64_t>& pids) {
  return run_single(kEnergyListener, ListenerStart{0, false, pids});
}
std::optional<ApiResult> MonitorService::StartCoreProfileSessionListener() { return run_single(kCoreProfileListener, {}); }

bool MonitorService::wait_for_listeners(std::string_view what) {
  auto limit = limits().listener_wait;
  if (listener_tasks_.wait_for(limit)) return true;
  log::error("monitor: earlier listeners did not stop in time",
             {{"step", std::string(what)}, {"running", std::to_string(listener_tasks_.count())},
              {"limit", std::to_string(limit.count()) + "ms"}});
  return false;
}

// --- the session ---

ApiResult MonitorService::StartListeners(const std::vector<std::string>& services, const std::vector<std::int64_t>& pids) {
  std::lock_guard lifecycle(lifecycle_mu_);
  std::array<std::uint64_t, kRunnerKindCount> gens{};
  for (int k = 0; k < kRunnerKindCount; ++k) gens[static_cast<std::size_t>(k)] = listener_generation(k);

  auto dir = create_record_dir();
  if (!dir) {
    log::error("monitor: cannot create the record folder", {{"error", dir.error().text()}});
    return error_result(dir.error());
  }
  if (!wait_for_listeners("start")) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    return error_result(Error("monitor: earlier listeners are still running: deadline exceeded", ErrorKind::kTimeout));
  }
  restart_record(*dir);
  {
    std::lock_guard lock(record_mu_);
    screenshots_.clear();
    recording_stopped_ = false;
    limit_reached_ = false;
    last_process_identities_.clear();
    cpu_count_ = 0;
  }
  std::vector<std::pair<std::string, int>> chosen;
  for (const auto& name : services) {
    if (auto kind = kind_of_service(name)) chosen.emplace_back(name, *kind);
  }
  auto gate = std::make_shared<StartGate>(chosen.size());
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const auto& [name, kind] = chosen[i];
    start_listener_task(name, kind, ListenerStart{gens[static_cast<std::size_t>(kind)], true, pids, {}}, gate, i);
  }
  bool all_failed = false;
  std::vector<StartGate::Failure> failures = gate->decide(limits().listener_start, all_failed);
  if (all_failed) return abandon_start(*dir, StartGate::first_result(failures));

  discard_previous_record(*dir);
  fs::path data = core::data_dir();
  auto self = shared_from_this();
  background_.add(2);
  core::go_safe("monitor-sweep-working-folders", [self, data] {
    WaitGroupDone done(self->background_);
    sweep_marked_dirs(data / kPartsRoot);
  });
  core::go_safe("monitor-sweep-record-folders", [self, keep = *dir] {
    WaitGroupDone done(self->background_);
    sweep_other_record_dirs(keep);
  });
  for (const auto& f : failures) report_listener_failure(f.service, f.kind, f.generation, f.result);
  return ok(*dir);
}

ApiResult MonitorService::abandon_start(const std::string& dir, std::optional<ApiResult> first) {
  // Nothing ran, so nothing was recorded: the session's folder goes, and the
  // previous record is left as it was.
  if (auto w = take_record_writer()) w->close();
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) log::warn("monitor: cannot remove the folder of a failed start", {{"path", dir}, {"error", ec.message()}});
  if (!first) {
    log::error("monitor: no listener could start", {{"error", "every listener ended by an exception"}});
    return error_result(Error("monitor: no listener could start: operation failed"));
  }
  log::error("monitor: no listener could start", {{"error", first->Error}});
  return std::move(*first);
}

ApiResult MonitorService::CloseListeners(const std::vector<std::string>& services, const std::string& record_dir,
                                         const std::vector<std::string>& charts) {
  std::lock_guard lifecycle(lifecycle_mu_);
  for (const auto& name : services) {
    if (auto kind = kind_of_service(name)) ListenerFlagClose(*kind);
  }
  ListenerFlagClose(kScreenshotListener);
  // A listener that ignores its close is left behind; what was recorded is written.
  (void)wait_for_listeners("close");

  std::string dir = record_dir;
  if (dir.empty()) {
    auto made = create_record_dir();
    if (!made) {
      log::error("monitor: cannot create the record folder", {{"error", made.error().text()}});
      return error_result(made.error());
    }
    dir = *made;
  }
  if (auto p = prepare_record_dir(dir); !p) {
    log::error("monitor: cannot prepare the record folder", {{"error", p.error().text()}});
    return error_result(p.error());
  }
  std::string path = (fs::path(dir) / (std::string(kRecordFilePrefix) + std::to_string(unix_seconds()) +
                                       std::string(kRecordFileExtension)))
                         .string();
  {
    std::lock_guard lock(record_mu_);
    record_file_path_ = path;
  }

  auto table = refresh_process_table_timed();
  std::vector<ScreenshotEntry> shots;
  std::vector<nlohmann::json> identities;
  int cpus = 0;
  bool at_limit = false;
  {
    std::lock_guard lock(record_mu_);
    shots = std::exchange(screenshots_, {});
    identities = std::exchange(last_process_identities_, {});
    cpus = std::exchange(cpu_count_, 0);
    at_limit = limit_reached_;
  }
  std::vector<nlohmann::json> processes = table && !table->empty() ? std::move(*table) : std::move(identities);

  auto writer = take_record_writer();
  if (!writer) writer = RecordWriter::open("");
  Closing close_at_end{writer};

  nlohmann::json summary = nlohmann::json::object();
  if (!processes.empty()) {
    nlohmann::json list(std::move(processes));
    summary[std::string(kProcessListKey)] = std::move(sanitize_for_json(list));
  }
  if (cpus > 0) summary[std::string(kCpuCountKey)] = cpus;
  if (!charts.empty()) summary[std::string(kChartsKey)] = charts;
  if (auto w = writer->write_file(path, summary); !w) {
    log::error("monitor: cannot write the record file", {{"path", path}, {"error", w.error().text()}});
    return error_result(w.error());
  }
  log::info("monitor: record written", {{"path", path}, {"points", nlohmann::json(writer->counts()).dump()}});

  if (auto idx = write_screenshot_index(dir, std::move(shots)); !idx) {
    log::error("monitor: cannot write the screenshot index", {{"error", idx.error().text()}});
    return error_result(idx.error());
  }
  if (at_limit) {
    // The size-limit message promises the session is kept: the next start
    // and the sweeps leave it until it was exported.
    if (auto k = mark_record_kept(dir, true); !k) {
      log::warn("monitor: cannot mark the record to keep", {{"dir", dir}, {"error", k.error().text()}});
    }
  }
  return ok(path);
}

}  // namespace tobrin::services::monitor
