#include "services/devices/instruments.h"

#include <cstdio>
#include <stop_token>

#include "device/dtx/json.h"
#include "device/instruments/process_control.h"
#include "device/instruments/screenshot.h"

namespace tobrin::services::devices {

namespace {
namespace ins = device::instruments;

// The device's own channels, on a connection it owns or borrows.
class DeviceInstruments final : public Instruments {
 public:
  explicit DeviceInstruments(std::unique_ptr<ins::InstrumentsConnection> conn)
      : owned_(std::move(conn)), conn_(*owned_) {}
  explicit DeviceInstruments(ins::InstrumentsConnection& conn) : conn_(conn) {}

  void close() override {
    if (owned_) owned_->close();
  }
  Result<nlohmann::ordered_json> hardware_information(const Context&) override {
    return as_ordered_json(TRY(info().hardware_information()));
  }
  Result<nlohmann::ordered_json> network_information(const Context&) override {
    return as_ordered_json(TRY(info().network_information()));
  }
  Result<std::vector<RunningProcess>> process_list(const Context&) override {
    std::vector<RunningProcess> out;
    for (const ins::RunningProcess& p : TRY(info().process_list())) {
      out.push_back({p.IsApplication, p.Name, p.Pid, p.RealAppName, p.StartDate});
    }
    return out;
  }
  Result<std::uint64_t> launch(const Context&, const std::string& bundle_id, const LaunchOptions& options) override {
    device::dtx::Dict opts;
    for (const auto& [key, value] : options) opts.add(key, value);
    return control().launch_app_with_args(bundle_id, {}, {}, opts);
  }
  Result<void> kill(const Context&, std::uint64_t pid) override { return control().kill_process(pid); }
  Result<ByteBuffer> take_screenshot(const Context& ctx) override {
    std::stop_callback on_end(ctx.token(), [this] { conn_.close(); });
    auto png = ins::ScreenshotService(conn_).take_screenshot();
    if (!png) return fail_wrap(std::string(kChannelServiceFailure), std::move(png).error());
    return std::move(*png);
  }
  Result<nlohmann::json> sysmon_system_attributes(const Context& ctx) override {
    std::stop_callback on_end(ctx.token(), [this] { conn_.close(); });
    return as_json_list(info().system_attributes());
  }
  Result<nlohmann::json> sysmon_process_attributes(const Context& ctx) override {
    std::stop_callback on_end(ctx.token(), [this] { conn_.close(); });
    return as_json_list(info().process_attributes());
  }

 private:
  static nlohmann::ordered_json as_ordered_json(const device::dtx::Dict& d) {
    return device::dtx::to_json_as<nlohmann::ordered_json>(device::dtx::Dynamic(d));
  }
  static Result<nlohmann::json> as_json_list(Result<device::dtx::List> list) {
    if (!list) return fail_wrap(std::string(kChannelServiceFailure), std::move(list).error());
    auto out = nlohmann::json::array();
    for (const auto& v : *list) out.push_back(device::dtx::to_json(v));
    return out;
  }

  // A channel is requested on first use, so a connection opened for
  // screenshots asks the device for no other channel.
  ins::DeviceInfo& info() {
    if (!info_) info_.emplace(conn_);
    return *info_;
  }
  ins::ProcessControl& control() {
    if (!control_) control_.emplace(conn_);
    return *control_;
  }

  std::unique_ptr<ins::InstrumentsConnection> owned_;  // null when borrowed
  ins::InstrumentsConnection& conn_;
  std::optional<ins::DeviceInfo> info_;
  std::optional<ins::ProcessControl> control_;
};

}  // namespace

std::string process_time_text(ProcessTime t) {
  using namespace std::chrono;
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<microseconds> hms{t - day};
  char text[64];
  int n = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                        static_cast<int>(hms.seconds().count()));
  std::string out(text, static_cast<std::size_t>(n));
  if (auto us = hms.subseconds().count(); us != 0) {
    std::snprintf(text, sizeof text, ".%06lld", static_cast<long long>(us));
    std::string frac(text);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  return out + "Z";
}

nlohmann::json RunningProcess::to_json() const {
  return {{"IsApplication", IsApplication}, {"Name", Name}, {"Pid", Pid}, {"RealAppName", RealAppName},
          {"StartDate", process_time_text(StartDate)}};
}

Result<std::unique_ptr<Instruments>> open_device_instruments(const Context& ctx, device::Device& d) {
  auto conn = TRY(ins::InstrumentsConnection::open(ctx, d));
  return std::unique_ptr<Instruments>(std::make_unique<DeviceInstruments>(std::move(conn)));
}

std::unique_ptr<Instruments> instruments_on(ins::InstrumentsConnection& conn) {
  return std::make_unique<DeviceInstruments>(conn);
}

}  // namespace tobrin::services::devices
