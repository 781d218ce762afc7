#include "services/apps/instruments.h"

#include <cstdio>
#include <mutex>

#include "device/instruments/connection.h"
#include "device/instruments/device_info.h"
#include "device/instruments/process_control.h"
#include "services/devices/registry.h"

namespace tobrin::services::apps {

namespace {
std::mutex mu;
std::optional<AppInstrumentsOpener> replacement;
namespace ins = device::instruments;

// The process list, launches and kills of the device's instruments service.
// Each call waits under its channel's own limit.
class DeviceAppInstruments final : public AppInstruments {
 public:
  explicit DeviceAppInstruments(std::unique_ptr<ins::InstrumentsConnection> conn)
      : owned_(std::move(conn)), info_(*owned_), control_(*owned_) {}
  // On a connection its owner keeps and closes.
  explicit DeviceAppInstruments(ins::InstrumentsConnection& conn) : info_(conn), control_(conn) {}
  void close() override {
    if (owned_) owned_->close();
  }
  Result<std::vector<RunningProcess>> process_list(const Context&) override {
    std::vector<RunningProcess> out;
    for (const ins::RunningProcess& p : TRY(info_.process_list())) {
      out.push_back({p.IsApplication, p.Name, p.Pid, p.RealAppName, p.StartDate});
    }
    return out;
  }
  Result<std::uint64_t> launch(const Context&, const std::string& bundle_id, const LaunchOptions& options) override {
    device::dtx::Dict opts;
    for (const auto& [key, value] : options) opts.add(key, value);
    return control_.launch_app_with_args(bundle_id, {}, {}, opts);
  }
  Result<void> kill(const Context&, std::uint64_t pid) override { return control_.kill_process(pid); }

 private:
  std::unique_ptr<ins::InstrumentsConnection> owned_;
  ins::DeviceInfo info_;
  ins::ProcessControl control_;
};

}  // namespace

Result<std::unique_ptr<AppInstruments>> open_device_app_instruments(const Context& ctx, device::Device& d) {
  auto conn = TRY(ins::InstrumentsConnection::open(ctx, d));
  return std::unique_ptr<AppInstruments>(std::make_unique<DeviceAppInstruments>(std::move(conn)));
}

std::unique_ptr<AppInstruments> app_instruments_on(ins::InstrumentsConnection& conn) {
  return std::make_unique<DeviceAppInstruments>(conn);
}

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

Result<std::unique_ptr<AppInstruments>> open_app_instruments(const Context& ctx, device::Device& d) {
  std::optional<AppInstrumentsOpener> opener;
  {
    std::lock_guard lock(mu);
    opener = replacement;
  }
  if (opener) return (*opener)(ctx, d);
  return devices::connect_with_retry<std::unique_ptr<AppInstruments>>(
      devices::with_default_timeout(ctx), d, devices::kInstrumentsLabel, open_device_app_instruments);
}

void set_app_instruments_ForTesting(std::optional<AppInstrumentsOpener> opener) {
  std::lock_guard lock(mu);
  replacement = std::move(opener);
}

}  // namespace tobrin::services::apps
