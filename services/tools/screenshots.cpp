// The screenshot series of DeviceSystemService.
#include <ctime>
#include <filesystem>

#include <fmt/format.h>

#include "base/closing.h"
#include "base/file_util.h"
#include "base/log.h"
#include "core/data_folders.h"
#include "core/ui_context.h"
#include "device/instruments/screenshot.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"
#include "services/tools/results.h"
#include "services/tools/system_service.h"

namespace tobrin::services::tools {

using core::ApiResult;
using core::error_result;
using core::ok;
namespace dev = services::devices;

namespace {

constexpr std::string_view kSavedEvent = "event_Message";

}  // namespace

void StopSignal::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::wait_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, d, [&] { return closed_; });
}

std::string screenshot_file_name(std::chrono::system_clock::time_point t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  long frac = static_cast<long>(ns % 1000000000);
  if (frac < 0) {
    frac += 1000000000;
    --secs;
  }
  std::tm local{};
  ::localtime_r(&secs, &local);
  return fmt::format("{:04}{:02}{:02}{:02}{:02}{:02}.{:09}.png", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min, local.tm_sec, frac);
}

ApiResult DeviceSystemService::SaveScreenshot(std::int64_t count, std::int64_t delay_ms) {
  std::unique_lock run(capture_run_, std::try_to_lock);
  if (!run.owns_lock()) return error_result(Error(std::string(kErrCaptureBusy)));
  auto stop = std::make_shared<StopSignal>();
  {
    std::lock_guard lock(capture_state_);
    capture_closed_ = false;
    capture_stop_ = stop;
  }
  struct EndOfRun {
    DeviceSystemService* s;
    std::shared_ptr<StopSignal> stop;
    ~EndOfRun() {
      std::lock_guard lock(s->capture_state_);
      s->capture_closed_ = false;
      if (s->capture_stop_ == stop) s->capture_stop_.reset();
    }
  } end_of_run{this, stop};

  if (auto r = access_->require_device(); !r) return error_result(r.error());
  auto d = access_->current_device(Context::background());
  if (!d) return error_result(d.error());
  const std::string udid = (*d)->udid;
  log::info("screenshots: start", {{"udid", udid}, {"count", std::to_string(count)}});
  auto ins = access_->open_instruments_connection(Context::background(), **d);
  if (!ins) return logged_failure("screenshots: open instruments", ins.error());
  Closing closing{*ins};
  device::instruments::ScreenshotService shots(**ins);
  auto folder = core::screenshot_folder_for(udid);
  if (!folder) return error_result(folder.error());
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return error_result(Error("create " + *folder + ": " + ec.message(), ErrorKind::kIo));

  for (std::int64_t i = 0; i < count; ++i) {
    if (GetScreenshotFlagClose()) break;
    if (i > 0) (void)stop->wait_for(std::chrono::milliseconds(std::max<std::int64_t>(delay_ms, 0)));  // either way the checks below decide
    {
      std::lock_guard lock(capture_state_);
      if (capture_closed_) break;
    }
    auto selected = access_->selection().selected_device();
    if (!selected || selected->udid != udid) break;
    // No overall limit: a series may run as long as the user wants; each
    // capture is bounded by the channel's call limit.
    auto png = shots.take_screenshot();
    if (!png) return logged_failure("screenshots: capture", png.error());
    std::string name = screenshot_file_name(std::chrono::system_clock::now());
    std::string path = (std::filesystem::path(*folder) / name).string();
    if (auto w = write_file_atomic(path, png->view(), AtomicWriteMode{.bits = 0777}); !w) {
      return logged_failure("screenshots: write", w.error());
    }
    core::emit_event(kSavedEvent, nlohmann::ordered_json{{"Name", name}, {"Path", path}, {"UDID", udid}});
  }
  return ok();
}

ApiResult DeviceSystemService::ScreenshotListenerClose() {
  std::shared_ptr<StopSignal> stop;
  {
    std::lock_guard lock(capture_state_);
    capture_closed_ = true;
    stop = std::move(capture_stop_);
    capture_stop_.reset();
  }
  if (stop) stop->close();
  return ok();
}

void DeviceSystemService::SetScreenshotFlagClose(bool flag) {
  std::lock_guard lock(capture_state_);
  capture_closed_ = flag;
}

bool DeviceSystemService::GetScreenshotFlagClose() {
  std::lock_guard lock(capture_state_);
  return capture_closed_;
}

}  // namespace tobrin::services::tools
