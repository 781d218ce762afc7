#include "services/console/console_log.h"

#include <fcntl.h>

#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "base/file_util.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/wait.h"
#include "base/wait_group.h"
#include "i18n/catalogue.h"
#include "core/data_folders.h"
#include "core/events.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "device/instruments/connection.h"
#include "device/instruments/process_control.h"
#include "services/devices/app_processes.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/console/console_lines.h"
#include "services/monitor/listener_guard.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_export.h"
#include "services/monitor/record_words.h"

namespace tobrin::services::console {

namespace fs = std::filesystem;
using core::ApiResult;
using core::error_result;
using core::ok;
using monitor::copy_export_file;
using monitor::emit_console_batch;
using monitor::guard_listener;
using monitor::kConsoleLogExtension;
using monitor::kConsoleLogPrefix;
using monitor::prune_console_logs;

// One console from its start to its end.
struct ConsoleLogService::Console {
  std::shared_ptr<std::stop_source> stop = std::make_shared<std::stop_source>();
  Context ctx{stop->get_token(), Clock::time_point::max()};
  fs::path path;
  File file;
  bool committed = false;
  std::shared_ptr<devices::SyslogRelayReader> reader;
  std::mutex write_mu;  // app output: the file's writes and its close

  // A start that does not reach its commit step leaves nothing behind.
  ~Console() {
    if (committed || path.empty()) return;
    (void)file.close();
    std::error_code ec;
    fs::remove(path, ec);
  }
  void end_start() {
    stop->request_stop();
    if (reader) reader->close();
  }
};

// --- file names and pruning ---

std::string console_log_file_name(std::chrono::system_clock::time_point t, int pid) {
  std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
  localtime_r(&secs, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  if (ms < 0) ms += 1000;
  char name[96];
  std::snprintf(name, sizeof name, "%.*s%s%03d-p%d%.*s", static_cast<int>(kConsoleLogPrefix.size()),
                kConsoleLogPrefix.data(), stamp, static_cast<int>(ms), pid, static_cast<int>(kConsoleLogExtension.size()),
                kConsoleLogExtension.data());
  return name;
}

// --- the service ---

std::shared_ptr<ConsoleLogService> ConsoleLogService::create(devices::DeviceAccessPtr access) {
  return std::shared_ptr<ConsoleLogService>(new ConsoleLogService(std::move(access)));
}

void ConsoleLogService::set_console_filter(const std::string& keyword, const std::string& pid) {
  std::unique_lock lock(filter_mu_);
  filter_keyword_ = keyword;
  filter_pid_ = pid;
}

void ConsoleLogService::set_pid_filter(const std::string& pid) {
  std::unique_lock lock(filter_mu_);
  filter_pid_ = pid;
}

bool ConsoleLogService::passes_console_filter(std::string_view text) {
  std::shared_lock lock(filter_mu_);
  if (!filter_keyword_.empty() && text.find(filter_keyword_) == std::string_view::npos) return false;
  if (!filter_pid_.empty() && text.find("[" + filter_pid_ + "]") == std::string_view::npos) return false;
  return true;
}

bool ConsoleLogService::commit(Console& console) {
  std::lock_guard lock(state_mu_);
  if (console.ctx.cancelled()) return false;
  console.committed = true;
  log_path_ = console.path.string();
  prune_console_logs(log_path_);
  return true;
}

namespace {

ApiResult start_failure(std::string_view what, const Error& e) {
  log::error("console: " + std::string(what), {{"error", e.text()}});
  return error_result(e);
}

// The launched app as the page shows it.
nlohmann::json launched_process(const std::string& bundle_id, std::uint64_t pid) {
  devices::RunningProcess p;
  auto dot = bundle_id.rfind('.');
  p.Name = dot == std::string::npos ? bundle_id : bundle_id.substr(dot + 1);
  p.Pid = pid;
  return p.to_json();
}

Result<std::uint64_t> launch_for_console(const devices::DeviceAccess& access, const Context& ctx, device::Device& d,
                                         const std::string& bundle_id) {
  auto ins = TRY(access.open_instruments(ctx, d));
  auto pid = devices::launch_app(access, ctx, d, *ins, bundle_id);
  ins->close();
  return pid;
}

}  // namespace

std::optional<ApiResult> ConsoleLogService::StartConsoleListener(const std::string& bundle_id, const std::string& pid,
                                                                const std::string& keyword, bool log_only) {
  return guard_listener("console start", [&]() -> ApiResult {
    if (auto r = access_->require_device(); !r) return error_result(r.error());
    set_console_filter(keyword, pid);
    auto console = std::make_shared<Console>();
    {
      std::lock_guard lock(state_mu_);
      if (stop_console_) stop_console_->request_stop();
      stop_console_ = console->stop;
    }
    fs::path dir = core::data_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) {
      console->end_start();
      return start_failure("cannot create the data folder", Error("create folder " + dir.string() + ": " + ec.message()));
    }
    fs::path path = dir / console_log_file_name(std::chrono::system_clock::now(), current_process_id());
    auto file = File::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0777);
    if (!file) {
      console->end_start();
      return start_failure("cannot create the log file", file.error());
    }
    console->path = path;
    console->file = std::move(*file);
    log::info("console: starting", {{"file", path.filename().string()}});

    auto device = access_->current_device(console->ctx);
    if (!device) {
      console->end_start();
      return start_failure("no device", device.error());
    }
    if (!bundle_id.empty() && !log_only) {
      auto observed = observe_app_output(console, **device, bundle_id);
      if (observed.Status != core::kStatusOk) return observed;
      if (!commit(*console)) {
        console->end_start();
        return error_result(Error(std::string(kErrConsoleStopped)));
      }
      return observed;
    }
    auto reader = access_->open_syslog_relay(console->ctx, **device);
    if (!reader) {
      console->end_start();
      return start_failure("cannot open the system log", reader.error());
    }
    console->reader = std::move(*reader);

    nlohmann::ordered_json data = nullptr;
    if (!bundle_id.empty()) {
      auto launched = launch_for_console(*access_, console->ctx, **device, bundle_id);
      if (!launched) {
        console->end_start();
        return error_result(launched.error());
      }
      data = launched_process(bundle_id, *launched);
      if (!commit(*console)) {
        console->end_start();
        return error_result(Error(std::string(kErrConsoleStopped)));
      }
      pump_syslog(console);
      set_pid_filter(std::to_string(*launched));
      return ok(std::move(data));
    }
    if (!commit(*console)) {
      console->end_start();
      return error_result(Error(std::string(kErrConsoleStopped)));
    }
    pump_syslog(console);
    return ok();
  });
}

ApiResult ConsoleLogService::observe_app_output(const std::shared_ptr<Console>& console, device::Device& d,
                                                const std::string& bundle_id) {
  namespace ins = device::instruments;
  auto opened = access_->open_instruments_connection(console->ctx, d);
  if (!opened) {
    console->end_start();
    return start_failure("cannot open instruments for the app's output", opened.error());
  }
  std::shared_ptr<ins::InstrumentsConnection> conn(std::move(*opened));
  auto control = std::make_shared<ins::ProcessControl>(*conn);
  auto pid = devices::launch_app(*access_, console->ctx, d, *devices::instruments_on(*conn), bundle_id);
  if (!pid) {
    console->end_start();
    conn->close();
    return error_result(pid.error());
  }
  // The watcher: a stopped console closes the connection, then the file.
  console_tasks_.add();
  auto self = shared_from_this();
  core::go_safe("console-app-output", [self, console, conn, control](std::stop_token program_ends) {
    WaitGroupDone done(self->console_tasks_);
    std::stop_callback stop_with_program(program_ends, [stop = console->stop] { stop->request_stop(); });
    std::mutex mu;
    std::condition_variable cv;
    (void)wait_for(mu, cv, console->ctx, {}, [] { return false; }, [] {});
    control->output().set_output_callback(nullptr);
    conn->close();
    std::lock_guard lock(console->write_mu);
    (void)console->file.close();
  });
  control->output().set_output_callback([console](std::uint64_t, const std::string& text) {
    std::lock_guard lock(console->write_mu);
    if (!console->file.write_all(text)) return;  // dropped; the console goes on
    emit_console_batch({text});
  });
  if (auto o = control->start_observing_pid(*pid); !o) {
    console->stop->request_stop();
    return error_result(o.error());
  }
  if (console->ctx.cancelled()) return error_result(Error(std::string(kErrConsoleStopped)));
  set_pid_filter(std::to_string(*pid));
  return ok(launched_process(bundle_id, *pid));
}

void ConsoleLogService::pump_syslog(std::shared_ptr<Console> console) {
  console_tasks_.add();
  std::chrono::milliseconds interval;
  {
    std::lock_guard lock(state_mu_);
    interval = batch_interval_;
  }
  auto self = shared_from_this();
  core::go_safe("console-log-pump", [self, console, interval](std::stop_token program_ends) {
    std::stop_callback stop_with_program(program_ends, [stop = console->stop] { stop->request_stop(); });
    struct Done {
      WaitGroup& wg;
      ~Done() { wg.done(); }
    } done{self->console_tasks_};
    auto reader = console->reader;
    std::stop_callback watcher(console->ctx.token(), [reader] { reader->close(); });
    LineSource source{[reader] { return reader->next(); }, [reader] { reader->close(); }};
    LineSink sink{[&](std::string_view text) { return self->passes_console_filter(text); },
                  [&](std::string_view text) { return console->file.write_all(text); },
                  [](const std::vector<std::string>& batch) { emit_console_batch(batch); }};
    auto r = batch_lines(source, sink, interval);
    (void)console->file.close();
    reader->close();
    if (!r) {
      log::error("console: cannot write the log file", {{"error", r.error().text()}});
      core::emit_event(core::events::kError, i18n::localize("operation_fail"));
    } else if (!console->ctx.cancelled()) {
      log::warn("console: the device log ended");
      core::emit_event(core::events::kError, i18n::localize("console_log_disconnected"));
    }
  });
}

ApiResult ConsoleLogService::ChangeKeyOrPid(const std::string& keyword, const std::string& pid) {
  set_console_filter(keyword, pid);
  return ok();
}

ApiResult ConsoleLogService::LogListenerClose() {
  std::shared_ptr<std::stop_source> stop;
  {
    std::lock_guard lock(state_mu_);
    stop = std::exchange(stop_console_, nullptr);
  }
  if (stop) stop->request_stop();
  return ok();
}

ApiResult ConsoleLogService::ExportLog(const std::string& dest) {
  std::string path;
  {
    std::lock_guard lock(state_mu_);
    path = log_path_;
  }
  if (path.empty()) return error_result(Error(std::string(kErrNoConsoleLog)));
  if (auto r = copy_export_file(path, dest); !r) return error_result(r.error());
  return ok();
}

std::string ConsoleLogService::log_path_ForTesting() {
  std::lock_guard lock(state_mu_);
  return log_path_;
}

bool ConsoleLogService::wait_for_consoles_ForTesting(std::chrono::milliseconds limit) {
  return console_tasks_.wait_for(limit);
}

void ConsoleLogService::set_batch_interval_ForTesting(std::chrono::milliseconds interval) {
  std::lock_guard lock(state_mu_);
  batch_interval_ = interval;
}

}  // namespace tobrin::services::console
