#include "services/monitor/instruments.h"

#include <mutex>
#include <stop_token>

#include "device/dtx/json.h"
#include "device/instruments/connection.h"
#include "device/instruments/device_info.h"
#include "device/instruments/screenshot.h"
#include "services/devices/registry.h"

namespace tobrin::services::monitor {

namespace {
std::mutex g_mu;
std::optional<MonitorInstrumentsOpener> g_replacement;
namespace ins = device::instruments;

// The device's own channels. The clients wait under their channels' limits;
// the caller's context ending closes the connection, which wakes them.
class DeviceMonitorInstruments final : public MonitorInstruments {
 public:
  explicit DeviceMonitorInstruments(std::unique_ptr<ins::InstrumentsConnection> conn) : conn_(std::move(conn)) {}
  void close() override { conn_->close(); }
  Result<ByteBuffer> take_screenshot(const Context& ctx) override {
    std::stop_callback on_end(ctx.token(), [this] { conn_->close(); });
    auto png = ins::ScreenshotService(*conn_).take_screenshot();
    if (!png) return fail_wrap(std::string(kChannelServiceFailure), std::move(png).error());
    return std::move(*png);
  }
  Result<nlohmann::json> sysmon_system_attributes(const Context& ctx) override {
    std::stop_callback on_end(ctx.token(), [this] { conn_->close(); });
    return as_json(ins::DeviceInfo(*conn_).system_attributes());
  }
  Result<nlohmann::json> sysmon_process_attributes(const Context& ctx) override {
    std::stop_callback on_end(ctx.token(), [this] { conn_->close(); });
    return as_json(ins::DeviceInfo(*conn_).process_attributes());
  }

 private:
  static Result<nlohmann::json> as_json(Result<device::dtx::List> list) {
    if (!list) return fail_wrap(std::string(kChannelServiceFailure), std::move(list).error());
    auto out = nlohmann::json::array();
    for (const auto& v : *list) out.push_back(device::dtx::to_json(v));
    return out;
  }
  std::unique_ptr<ins::InstrumentsConnection> conn_;
};

Result<std::unique_ptr<MonitorInstruments>> open_device(const Context& ctx, device::Device& d) {
  auto conn = TRY(ins::InstrumentsConnection::open(ctx, d));
  return std::unique_ptr<MonitorInstruments>(std::make_unique<DeviceMonitorInstruments>(std::move(conn)));
}

}  // namespace

Result<std::unique_ptr<MonitorInstruments>> open_monitor_instruments(const Context& ctx, device::Device& d) {
  std::optional<MonitorInstrumentsOpener> opener;
  {
    std::lock_guard lock(g_mu);
    opener = g_replacement;
  }
  if (opener) return (*opener)(ctx, d);
  return devices::connect_with_retry<std::unique_ptr<MonitorInstruments>>(
      devices::with_default_timeout(ctx), d, devices::kInstrumentsLabel, open_device);
}

void set_monitor_instruments_ForTesting(std::optional<MonitorInstrumentsOpener> opener) {
  std::lock_guard lock(g_mu);
  g_replacement = std::move(opener);
}

}  // namespace tobrin::services::monitor
