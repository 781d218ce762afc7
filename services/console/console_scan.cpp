// ConsoleLogService's timed scan of the system log for process pairs.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/console/console_lines.h"
#include "services/console/console_log.h"
#include "services/monitor/listener_guard.h"

namespace tobrin::services::console {

using core::ApiResult;
using monitor::guard_listener;

std::optional<std::pair<std::string, std::string>> mini_program_pair(const std::regex& pattern, std::string_view line) {
  std::string text = first_line_lf(std::string(line));
  std::smatch m;
  if (!std::regex_search(text, m, pattern) || m.size() < 3) return std::nullopt;
  if (m[1].str() == "0" || m[2].str() == "0") return std::nullopt;
  return std::make_pair(m[1].str(), m[2].str());
}

namespace {

// Requests `stop` after `limit` unless destroyed first.
class ScanTimer {
 public:
  ScanTimer(std::shared_ptr<std::stop_source> stop, std::chrono::nanoseconds limit)
      : thread_([stop, limit](std::stop_token disarmed) {
          std::mutex mu;
          std::condition_variable_any cv;
          std::unique_lock lock(mu);
          cv.wait_for(lock, disarmed, limit, [] { return false; });
          if (!disarmed.stop_requested()) stop->request_stop();
        }) {}

 private:
  std::jthread thread_;
};

}  // namespace

std::optional<ApiResult> ConsoleLogService::GetMiniProgramId(std::int64_t seconds) {
  return guard_listener("log scan", [&]() -> ApiResult {
    log::info("console: log scan starts", {{"count", std::to_string(seconds)}});
    auto device = access_->current_device(Context::background());
    if (!device) {
      log::error("console: log scan has no device", {{"error", device.error().text()}});
      return core::error_result(device.error());
    }
    auto stop = std::make_shared<std::stop_source>();
    {
      std::lock_guard lock(state_mu_);
      if (stop_scan_) stop_scan_->request_stop();
      stop_scan_ = stop;
    }
    struct Forget {
      ConsoleLogService& s;
      std::shared_ptr<std::stop_source> stop;
      ~Forget() {
        {
          std::lock_guard lock(s.state_mu_);
          if (s.stop_scan_ == stop) s.stop_scan_.reset();
        }
        stop->request_stop();
      }
    } forget{*this, stop};
    Context ctx(stop->get_token(), Clock::time_point::max());

    auto opened = access_->open_syslog_relay(ctx, **device);
    if (!opened) {
      log::error("console: log scan cannot open the system log", {{"error", opened.error().text()}});
      return core::error_result(opened.error());
    }
    std::shared_ptr<devices::SyslogRelayReader> reader = std::move(*opened);
    struct Release {
      std::shared_ptr<devices::SyslogRelayReader> r;
      ~Release() { r->close(); }
    } release{reader};
    constexpr std::int64_t kLongestScan = 100LL * 365 * 24 * 3600;  // within the timer's nanoseconds
    ScanTimer timer(stop, std::chrono::seconds(std::clamp<std::int64_t>(seconds, 0, kLongestScan)));
    std::stop_callback watcher(ctx.token(), [reader] { reader->close(); });

    const std::regex pattern{std::string(kMiniProgramPattern)};
    auto pairs = nlohmann::ordered_json::array();
    for (;;) {
      auto line = reader->next();
      if (!line) {
        if (ctx.cancelled()) return core::ok(std::move(pairs));
        return core::error_result(line.error());
      }
      if (auto p = mini_program_pair(pattern, *line)) pairs.push_back({{"pid", p->first}, {"ppid", p->second}});
    }
  });
}

ApiResult ConsoleLogService::MiniProgramIdListenerClose() {
  std::shared_ptr<std::stop_source> stop;
  {
    std::lock_guard lock(state_mu_);
    stop = std::exchange(stop_scan_, nullptr);
  }
  if (stop) stop->request_stop();
  return core::ok();
}

}  // namespace tobrin::services::console
