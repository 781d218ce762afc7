// Reboot, the Wi-Fi connection setting and the device name.
#include "base/closing.h"
#include "base/log.h"
#include "device/lockdown_protocol.h"
#include "device/services/diagnostics_relay.h"
#include "services/devices/registry.h"
#include "services/tools/results.h"
#include "services/tools/system_service.h"

namespace tobrin::services::tools {

using core::ApiResult;
using core::error_result;
using core::ok;
namespace dev = services::devices;

namespace {

constexpr auto kCallLimit = std::chrono::seconds(60);
constexpr std::string_view kWifiDomain = "com.apple.mobile.wireless_lockdown";
constexpr std::string_view kWifiKey = "EnableWifiConnections";
constexpr std::string_view kDeviceNameKey = "DeviceName";
constexpr std::string_view kRestartAction = "Restart";

// Runs `use` on a lockdown session of the selected device.
template <class F>
ApiResult with_lockdown(const dev::DeviceAccess& access, std::string_view what, F&& use) {
  if (auto r = access.require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access.current_device(ctx);
  if (!d) return error_result(d.error());
  auto reg = access.registry();
  if (!reg) return error_result(reg.error());
  auto lockdown = reg->open_lockdown(ctx, **d);
  if (!lockdown) return logged_failure(what, lockdown.error());
  Closing closing{*lockdown};
  return std::forward<F>(use)(**lockdown, **d);
}

}  // namespace

ApiResult DeviceSystemService::Reboot() {
  if (auto r = access_->require_device(); !r) return error_result(r.error());
  Context ctx = Context().with_timeout(kCallLimit);
  auto d = access_->current_device(ctx);
  if (!d) return error_result(d.error());
  auto relay = device::services::DiagnosticsRelayClient::open(ctx, d->get());
  if (!relay) return logged_failure("settings: open diagnostics relay", relay.error());
  Closing closing{*relay};
  if (auto r = (*relay)->send_action(ctx, kRestartAction); !r) return logged_failure("settings: reboot", r.error());
  return ok();
}

ApiResult DeviceSystemService::WirelessGetting() {
  return with_lockdown(*access_, "settings: read Wi-Fi setting",
                       [](device::LockdownClient& l, device::Device&) -> ApiResult {
                         bool on = false;
                         if (auto r = l.get_value(std::string(kWifiDomain), std::string(kWifiKey), on); !r) {
                           if (r.error().text().find(device::lockdown::kErrMissingValue) != std::string::npos)
                             return ok(false);
                           return logged_failure("settings: read Wi-Fi setting", r.error());
                         }
                         return ok(on);
                       });
}

ApiResult DeviceSystemService::WirelessSetting(bool enable) {
  return with_lockdown(
      *access_, "settings: change Wi-Fi setting", [&](device::LockdownClient& l, device::Device&) -> ApiResult {
        if (auto r = l.set_value(std::string(kWifiDomain), std::string(kWifiKey), plist::make_bool(enable)); !r) {
          log::error("settings: change Wi-Fi setting",
                     {{"action", enable ? "true" : "false"}, {"error", r.error().text()}});
          return error_result(r.error());
        }
        return ok();
      });
}

ApiResult DeviceSystemService::SetDeviceName(const std::string& name) {
  log::info("settings: rename device");
  return with_lockdown(*access_, "settings: rename device",
                       [&](device::LockdownClient& l, device::Device& d) -> ApiResult {
                         if (auto r = l.set_value("", std::string(kDeviceNameKey), plist::make_string(name)); !r) {
                           return logged_failure("settings: rename device", r.error());
                         }
                         access_->properties().forget(d.udid);
                         return ok();
                       });
}

}  // namespace tobrin::services::tools
