// MonitorService's screenshots: one at a time (TaskScreenshot), a loop at a
// fixed period (ScreenshotListener), and the size of the last record.
#include "services/monitor/screenshots.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "base/file_util.h"
#include "base/closing.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "core/events.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "services/devices/device_access.h"
#include "services/devices/registry.h"
#include "services/monitor/listener_guard.h"
#include "services/monitor/monitor_service.h"
#include "services/monitor/record_dirs.h"

namespace tobrin::services::monitor {

namespace fs = std::filesystem;
using core::ApiResult;
using core::error_result;
using core::ok;

namespace {

std::int64_t unix_ms(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
std::int64_t unix_s(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

ApiResult logged(std::string_view what, const Error& e) {
  log::error(what, {{"error", e.text()}});
  return error_result(e);
}

Result<std::unique_ptr<devices::Instruments>> open_current(const devices::DeviceAccess& access, const Context& ctx) {
  auto d = TRY(access.current_device(ctx));
  return access.open_instruments(ctx, *d);
}

bool ends_with_png(std::string_view name) { return name.size() >= 4 && iequals(name.substr(name.size() - 4), ".png"); }

}  // namespace

Result<std::string> save_screenshot_file(const fs::path& dir, std::chrono::system_clock::time_point t,
                                         std::string_view image) {
  std::string stem = std::to_string(unix_ms(t));
  std::string name = stem + ".png";
  File file;
  for (std::uint64_t attempt = 1;; ++attempt) {
    auto created = File::open(dir / name, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (created) {
      file = std::move(*created);
      break;
    }
    if (sys_error_number(created.error()) != EEXIST) return fail_wrap("create screenshot", std::move(created).error());
    name = stem + "-" + std::to_string(attempt) + ".png";
  }
  auto written = file.write_all(image);
  auto closed = file.close();
  if (!written || !closed) {
    std::error_code ec;
    fs::remove(dir / name, ec);
    return fail(!written ? std::move(written).error() : std::move(closed).error());
  }
  return name;
}

void MonitorService::note_screenshot_dir(const std::string& dir) {
  std::lock_guard lock(record_mu_);
  if (screenshot_name_pattern_.empty()) screenshot_name_pattern_ = (fs::path(dir) / "<unix ms>.png").string();
  screenshot_index_path_ = (fs::path(dir) / kScreenshotIndexName).string();
}

ApiResult MonitorService::TaskScreenshot(const std::string& dir) {
  listener_tasks_.add(1);
  WaitGroupDone done(listener_tasks_);
  if (auto p = prepare_record_dir(dir); !p) {
    log::error("monitor: screenshot folder", {{"path", dir}, {"error", p.error().text()}});
    return error_result(p.error());
  }
  Context ctx = Context().with_timeout(limits().instruments_call);
  auto ins = open_current(*access_, ctx);
  if (!ins) return logged("monitor: open instruments for a screenshot", ins.error());
  Closing close_at_end{*ins};
  note_screenshot_dir(dir);
  auto asked = std::chrono::system_clock::now();
  auto image = (*ins)->take_screenshot(ctx);
  if (!image) return logged("monitor: take a screenshot", image.error());
  auto name = save_screenshot_file(dir, asked, as_chars(image->view()));
  if (!name) return logged("monitor: save a screenshot", name.error());
  {
    std::lock_guard lock(record_mu_);
    screenshots_.push_back({*name, unix_s(asked)});
  }
  return ok(ScreenshotEntry{(fs::path(dir) / *name).string(), unix_s(asked)}.to_json());
}

ApiResult MonitorService::ScreenshotListener(const std::string& dir, std::int64_t delay_ms) {
  return screenshot_loop(dir, delay_ms, listener_generation(kScreenshotListener));
}

ApiResult MonitorService::screenshot_loop(const std::string& dir, std::int64_t delay_ms, std::uint64_t generation) {
  if (auto p = prepare_record_dir(dir); !p) {
    log::error("monitor: screenshot folder", {{"path", dir}, {"error", p.error().text()}});
    return error_result(p.error());
  }
  log::info("monitor: screenshot loop starts", {{"dir", dir}, {"delay", std::to_string(delay_ms) + "ms"}});
  auto opened = open_current(*access_, Context().with_timeout(limits().instruments_call));
  if (!opened) return logged("monitor: open instruments for screenshots", opened.error());
  std::shared_ptr<devices::Instruments> ins(std::move(*opened));
  note_screenshot_dir(dir);
  auto stop = std::make_shared<std::stop_source>();
  std::shared_ptr<std::stop_source> previous;
  {
    std::lock_guard lock(flags_mu_);
    previous = std::exchange(screenshot_stop_, stop);
  }
  if (previous) previous->request_stop();

  listener_tasks_.add(1);
  auto self = shared_from_this();
  core::go_safe("monitor-screenshot-loop", [self, dir, delay_ms, generation, stop, ins] {
    WaitGroupDone done(self->listener_tasks_);
    Closing close_at_end{ins};
    (void)guard_listener("screenshot loop", [&] {
      const auto period = std::chrono::milliseconds(std::max<std::int64_t>(delay_ms, 0));
      std::mutex mu;
      std::condition_variable_any cv;
      for (;;) {
        // A newer loop replaced this one: also when the device is too slow
        // for this loop ever to wait between rounds.
        if (self->listener_stale(kScreenshotListener, generation) || stop->stop_requested()) return;
        auto t1 = std::chrono::steady_clock::now();
        // The stop signal wakes a request the device leaves unanswered.
        Context req(stop->get_token(), t1 + self->limits().instruments_call);
        auto image = ins->take_screenshot(req);
        if (!image) {
          if (!stop->stop_requested()) log::error("monitor: screenshot loop: take a screenshot", {{"error", image.error().text()}});
          return;
        }
        if (self->listener_stale(kScreenshotListener, generation)) return;
        auto t2 = std::chrono::system_clock::now();
        if (auto p = prepare_record_dir(dir); !p) {
          log::error("monitor: screenshot loop: folder", {{"error", p.error().text()}});
          return;
        }
        auto name = save_screenshot_file(dir, t2, as_chars(image->view()));
        if (!name) {
          log::error("monitor: screenshot loop: save", {{"error", name.error().text()}});
          return;
        }
        {
          std::lock_guard lock(self->record_mu_);
          if (self->listener_stale(kScreenshotListener, generation)) return;
          self->screenshots_.push_back({*name, unix_s(t2)});
        }
        core::emit_event(core::events::kScreenshotMessage,
                         ScreenshotEntry{(fs::path(dir) / *name).string(), unix_s(t2)}.to_json());
        // A fixed period from the start of each request; a slow device is
        // asked again at once.
        auto wait = period - (std::chrono::steady_clock::now() - t1);
        if (wait <= std::chrono::steady_clock::duration::zero()) continue;
        std::unique_lock lock(mu);
        (void)cv.wait_for(lock, stop->get_token(), wait, [] { return false; });
        if (stop->stop_requested()) return;
      }
    });
  });
  return ok();
}

ApiResult MonitorService::MonitorRecordSize() {
  std::string path;
  {
    std::lock_guard lock(record_mu_);
    path = record_file_path_;
  }
  std::int64_t bytes = 0;
  std::int64_t shots = 0;
  if (!path.empty()) {
    std::error_code ec;
    fs::recursive_directory_iterator it(fs::path(path).parent_path(), fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      std::error_code e1;
      if (!it->is_regular_file(e1) || it->is_symlink(e1)) continue;
      std::string name = it->path().filename().string();
      if (name == kMarkerFileName) continue;
      auto size = it->file_size(e1);
      if (e1) continue;
      bytes += static_cast<std::int64_t>(size);
      if (ends_with_png(name)) ++shots;
    }
  }
  return ok({{"Bytes", bytes}, {"Screenshots", shots}});
}

}  // namespace tobrin::services::monitor
