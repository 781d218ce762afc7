// Time from SelectDeviceById to a complete DeviceInfo sheet against the
// simulator (in-process, on a Unix socket), with the number of usbmux daemon
// connections and device requests one sheet costs (counted by the simulator).
// The reference makes the
// same round trips directly with the device clients, the old way: the
// selection's list and property reads, then every part of the sheet (the
// lockdown values, the diagnostics relay, the file service) through a
// lockdown session of its own, each with its own pair-record read.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/closing.h"
#include "bench/bench_report.h"
#include "device/lockdown.h"
#include "device/lockdown_protocol.h"
#include "device/pair_record.h"
#include "device/services/afc_client.h"
#include "device/services/diagnostics_relay.h"
#include "device/usbmux.h"
#include "services/devices/device_service.h"
#include "services/devices/info_sheet.h"
#include "services/devices/registry.h"
#include "services/devices/sheet_keys.h"
#include "services/devices/testing/sheet_cost.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

using namespace tobrin;
namespace dv = tobrin::services::devices;

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The round trips of one sheet, made the old way with the clients directly.
class OldWay {
 public:
  explicit OldWay(std::string socket) : socket_(std::move(socket)) {}

  double run(const std::string& udid, std::int64_t device_id) {
    auto start = Clock::now();
    // The selection: the list, and each device's properties without a session.
    for (const auto& e : MUST(daemon()->list_devices())) {
      device::LockdownClient plain(device::new_service_conn(
          MUST(daemon()->connect_device(static_cast<std::uint32_t>(e.device_id), device::lockdown::kPort))));
      plain.set_deadline(Clock::now() + std::chrono::seconds(10));
      (void)MUST(plain.get_value("", ""));  // the answer is not used, the round trip is the work
    }
    // The sheet: the list again, then three sessions.
    (void)MUST(daemon()->list_devices());  // the round trip is the work
    auto id = static_cast<std::uint32_t>(device_id);
    {
      auto lockdown = session(udid, id);
      (void)MUST(lockdown->get_all_values());  // the round trip is the work
    }
    // The replies are not used: the round trips are the work.
    device::services::DiagnosticsRelayClient diag(service(udid, id, std::string(device::services::diagnostics::kServiceName)));
    (void)diag.mobile_gestalt(ctx_, dv::mobile_gestalt_keys());
    (void)diag.ioreg_entry_query(ctx_, dv::registry::kBatteryClass);
    for (int n = dv::registry::kCameraClassFirst; n <= dv::registry::kCameraClassLast; ++n)
      (void)diag.ioreg_entry_query(ctx_, std::string(dv::registry::kCameraClassPrefix) + std::to_string(n) +
                                             std::string(dv::registry::kCameraClassSuffix));
    for (auto c : dv::registry::kPanelClasses) {
      if (diag.ioreg_entry_query(ctx_, c)) break;
    }
    for (auto c : dv::registry::kStorageClasses) (void)diag.ioreg_entry_query(ctx_, c);
    device::services::AfcClient afc(service(udid, id, std::string(device::services::afc::kServiceName)));
    (void)afc.device_info(ctx_);
    (void)diag.ioreg_entry_query_name(ctx_, dv::registry::kRootEntryName);
    afc.close();
    diag.close();
    return ms_since(start);
  }

 private:
  std::unique_ptr<device::UsbmuxConn> daemon() {
    return std::make_unique<device::UsbmuxConn>(MUST(device::connect_usbmux(socket_)));
  }
  device::PairRecord record(const std::string& udid) {
    auto mux = daemon();
    Closing closing{mux};
    return MUST(device::parse_pair_record(udid, MUST(mux->read_pair_record(udid))));
  }
  std::unique_ptr<device::LockdownClient> session(const std::string& udid, std::uint32_t id) {
    device::PairRecord rec = record(udid);
    auto lockdown = MUST(device::LockdownClient::connect(*daemon(), id));
    lockdown->set_deadline(Clock::now() + std::chrono::seconds(10));
    MUST(lockdown->start_session(rec));
    return lockdown;
  }
  std::unique_ptr<Stream> service(const std::string& udid, std::uint32_t id, const std::string& name) {
    device::StartedService started;
    device::PairRecord rec = record(udid);
    {
      auto lockdown = MUST(device::LockdownClient::connect(*daemon(), id));
      lockdown->set_deadline(Clock::now() + std::chrono::seconds(10));
      MUST(lockdown->start_session(rec));
      started = MUST(lockdown->start_service(name));
    }
    auto conn = device::new_service_conn(MUST(daemon()->connect_device(id, started.port)));
    if (started.tls) MUST(conn->enable_tls(MUST(device::host_tls_config(rec))));
    return conn;
  }

  std::string socket_;
  Context ctx_ = Context().with_timeout(std::chrono::minutes(10));
};

}  // namespace

int main(int argc, char** argv) {
  if (!bench::Filter(argc, argv, "device_info")
           .wants_any({"device_info_sheet", "device_info_sheet_connections", "device_info_sheet_requests"})) {
    return 0;
  }
  test_util::TempDir dir;
  std::ifstream in(std::string(TOBRIN_SOURCE_DIR) + "/services/devices/testdata/two_devices.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  auto sim = MUST(devsim::Simulator::start(dir.file("usbmuxd.sock"), MUST(devsim::parse_scenario(ss.str()))));
  ::setenv("TOBRIN_USBMUXD_SOCKET", sim->socket_path().c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", dir.file("records").c_str(), 1);

  OldWay old_way(sim->socket_path());
  constexpr int kRuns = 15;
  std::vector<double> ours, ref;
  dv::testing::SheetCost cost;
  for (int i = 0; i < kRuns + 1; ++i) {
    // A program run of its own each time: nothing cached.
    auto access = std::make_shared<const dv::DeviceAccess>();
    dv::DeviceService service(access);
    auto start = Clock::now();
    auto sel = service.SelectDeviceById(7);
    dv::testing::SheetCostMeter meter(*sim);
    auto sheet = dv::device_info(*access);
    double t = ms_since(start);
    dv::testing::SheetCost sheet_cost = meter.cost();
    if (sel.Status != 0 || sheet.Status != 0) {
      std::fprintf(stderr, "device_info_sheet: %s %s\n", sel.Error.c_str(), sheet.Error.c_str());
      return 1;
    }
    auto dev = MUST(access->current_device(Context().with_timeout(std::chrono::seconds(10))));
    double r = old_way.run(dev->udid, dev->device_id);
    if (i == 0) continue;  // warm-up
    ours.push_back(t);
    ref.push_back(r);
    cost = sheet_cost;
  }
  bench::report("device_info_sheet_connections", {static_cast<double>(cost.connections), "conn"}, std::nullopt,
                bench::Better::kLower);
  bench::report("device_info_sheet_requests", {static_cast<double>(cost.requests), "req"}, std::nullopt,
                bench::Better::kLower);
  bench::report("device_info_sheet", {median(ours), "ms"}, bench::Figure{median(ref), "ms"}, bench::Better::kLower);
  sim->stop();
  return 0;
}
