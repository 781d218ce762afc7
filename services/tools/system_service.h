// DeviceSystemService: the device tools of the device page. Screenshot
// series (screenshots.cpp), developer disk images and Developer Mode
// (dev_images.cpp), reboot, Wi-Fi setting and rename (settings.cpp), and
// location simulation (location.cpp).
//
// State: only the screenshot run's — captureRun (try-lock only: one run at
// a time) and captureState (guards the close flag and the run's stop
// signal). The other methods keep nothing between calls; each opens its own
// connections and closes them before it returns.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "core/api_result.h"
#include "device/ddi/store.h"
#include "device/manager.h"
#include "services/devices/device_access.h"
#include "services/tools/http/geocode.h"

namespace tobrin::services::tools {

// Fixed texts of the errors these methods make (the mapper knows the fragments).
inline constexpr std::string_view kErrCaptureBusy = "operation failed: a screenshot series is already running";
inline constexpr std::string_view kErrDevModeOff = "dev_mode";
inline constexpr std::string_view kErrInvalidCoordinates = "invalid coordinates";
inline constexpr std::string_view kErrNoCoordinates = "geocoding failed: the reply holds no coordinates";

// The stop signal of one capture run: closing it wakes the run's wait.
class StopSignal {
 public:
  void close();
  // Waits until `d` has passed or the signal is closed; true when closed.
  bool wait_for(std::chrono::milliseconds d);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

// What the mounter routines wait between attempts and where the image store
// fetches from; tests shorten the step and point the store at a local server.
struct DevImagesConfig {
  std::chrono::milliseconds retry_step{600};
  device::ddi::StoreSources store;
  // Called before each wait with the attempt about to be made (tests record).
  std::function<void(int attempt, std::chrono::milliseconds wait)> on_wait;
};

class DeviceSystemService {
 public:
  explicit DeviceSystemService(devices::DeviceAccessPtr access, DevImagesConfig images = {},
                               http::GeocodeConfig geocode = {})
      : access_(std::move(access)), images_(std::move(images)), geocode_(std::move(geocode)) {}

  // Screenshots.
  core::ApiResult SaveScreenshot(std::int64_t count, std::int64_t delay_ms);
  core::ApiResult ScreenshotListenerClose();
  void SetScreenshotFlagClose(bool flag);
  bool GetScreenshotFlagClose();

  // Developer disk images and Developer Mode.
  core::ApiResult CheckDevMode();
  core::ApiResult RevealDevMode();
  core::ApiResult GetMountedImages();
  core::ApiResult MountedImages();

  // Settings.
  core::ApiResult Reboot();
  core::ApiResult WirelessGetting();
  core::ApiResult WirelessSetting(bool enable);
  core::ApiResult SetDeviceName(const std::string& name);

  // Location simulation.
  core::ApiResult SetLocation(const std::string& latitude, const std::string& longitude);
  core::ApiResult Adddress2GPS(const std::string& address);
  core::ApiResult StopSimulation();

 private:
  devices::DeviceAccessPtr access_;
  DevImagesConfig images_;
  http::GeocodeConfig geocode_;
  std::mutex capture_run_;
  std::mutex capture_state_;
  bool capture_closed_ = false;
  std::shared_ptr<StopSignal> capture_stop_;
};

// Latitude and longitude from texts (trimmed, decimal or exponent form),
// bounds included; one invalid-coordinates error for every reason.
Result<std::pair<double, double>> parse_lat_lng(std::string_view latitude, std::string_view longitude);

// The local-time file name of a capture: YYYYMMDDhhmmss.nnnnnnnnn.png.
std::string screenshot_file_name(std::chrono::system_clock::time_point t);

// True when any of the seven transient fragments occurs in the lower-cased text.
bool is_transient_mount_error(const Error& e);

}  // namespace tobrin::services::tools
