// Time from SelectDeviceById to a complete DeviceInfo sheet against the
// simulator (in-process, on a Unix socket), with the number of service
// connections and requests one sheet costs. The reference is the sum of the
// raw round trips the sheet needs, made directly with the device clients on
// the same connections kinds (lockdown session + values, diagnostics relay
// gestalt and registry queries, file-service figures), without the sheet.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "bench/bench_report.h"
#include "device/services/afc_client.h"
#include "device/services/diagnostics_relay.h"
#include "device/test_support.h"
#include "services/devices/device_service.h"
#include "services/devices/info_sheet.h"
#include "services/devices/registry.h"
#include "services/devices/sheet_keys.h"
#include "testing/devsim/simulator.h"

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

// The sheet's round trips, made directly.
double raw_round_trips(const device::DevicePtr& dev) {
  auto start = Clock::now();
  Context ctx = Context().with_timeout(std::chrono::seconds(30));
  auto reg = MUST(dv::new_device_registry());
  // The round trips are the work; their answers are not used.
  auto lockdown = MUST(reg.open_lockdown(ctx, *dev));
  (void)MUST(lockdown->get_all_values());
  auto diag = MUST(device::services::DiagnosticsRelayClient::open(ctx, dev.get()));
  (void)diag->mobile_gestalt(ctx, dv::mobile_gestalt_keys());
  (void)diag->ioreg_entry_query(ctx, dv::registry::kBatteryClass);
  for (int n = 8; n <= 10; ++n) (void)diag->ioreg_entry_query(ctx, "AppleH" + std::to_string(n) + "CamIn");
  for (auto c : dv::registry::kPanelClasses) {
    if (diag->ioreg_entry_query(ctx, c)) break;
  }
  for (auto c : dv::registry::kStorageClasses) (void)diag->ioreg_entry_query(ctx, c);
  (void)diag->ioreg_entry_query_name(ctx, "*");
  auto afc = MUST(device::services::AfcClient::open(ctx, dev.get()));
  (void)afc->device_info(ctx);
  afc->close();
  diag->close();
  lockdown->close();
  return ms_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::Filter(argc, argv, "device_info")
           .wants_any({"device_info_sheet", "device_info_sheet_connections", "device_info_sheet_requests"})) {
    return 0;
  }
  device::testing::TempDir dir;
  std::ifstream in(std::string(TOBRIN_SOURCE_DIR) + "/services/devices/testdata/two_devices.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  auto sim = MUST(devsim::Simulator::start(dir.file("usbmuxd.sock"), MUST(devsim::parse_scenario(ss.str()))));
  ::setenv("TOBRIN_USBMUXD_SOCKET", sim->socket_path().c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", dir.file("records").c_str(), 1);

  dv::DeviceService service;
  constexpr int kRuns = 15;
  std::vector<double> ours, ref;
  dv::SheetStats stats;
  for (int i = 0; i < kRuns + 1; ++i) {
    dv::properties_cache().clear_ForTesting();
    auto start = Clock::now();
    auto sel = service.SelectDeviceById(7);
    dv::SheetStats s;
    auto sheet = dv::device_info({}, &s);
    double t = ms_since(start);
    if (sel.Status != 0 || sheet.Status != 0) {
      std::fprintf(stderr, "device_info_sheet: %s %s\n", sel.Error.c_str(), sheet.Error.c_str());
      return 1;
    }
    auto dev = MUST(dv::current_device(Context().with_timeout(std::chrono::seconds(10))));
    double r = raw_round_trips(dev);
    if (i == 0) continue;  // warm-up
    ours.push_back(t);
    ref.push_back(r);
    stats = s;
  }
  bench::report("device_info_sheet_connections", {static_cast<double>(stats.connections), "conn"}, std::nullopt,
                bench::Better::kLower);
  bench::report("device_info_sheet_requests", {static_cast<double>(stats.requests), "req"}, std::nullopt,
                bench::Better::kLower);
  bench::report("device_info_sheet", {median(ours), "ms"}, bench::Figure{median(ref), "ms"}, bench::Better::kLower);
  sim->stop();
  return 0;
}
