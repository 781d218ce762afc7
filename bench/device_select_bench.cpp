// Selecting a device and reading its information sheet beside a device that
// accepts every connection and never answers, against the simulator
// (in-process, on a Unix socket):
//   select_beside_stuck   ours: SelectDeviceById + DeviceInfo of a healthy
//                         device among 8 attached, one of them stuck;
//                         ref: the same with the stuck one detached.
// ratio = ref / ours: 1 when the stuck device costs nothing; the goal is at
// least 0.67, that is ours no slower than 1.5 times ref. A selection that
// waited on the stuck device would cost its time limit (seconds) and show as
// a ratio near 0.
//   device_select_bench [--filter=NAME]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/bench_report.h"
#include "services/devices/device_service.h"
#include "services/devices/info_sheet.h"
#include "services/devices/session.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

using namespace tobrin;
namespace dv = tobrin::services::devices;

namespace {

constexpr int kHealthy = 7;
constexpr const char* kStuck = "00008101-000E2D4B1A3C001E";

// Seven copies of the scenario's iPhone, each its own device, and the stuck one.
devsim::Scenario eight_devices() {
  std::ifstream in(std::string(TOBRIN_SOURCE_DIR) + "/services/devices/testdata/two_devices.yaml");
  std::stringstream ss;
  ss << in.rdbuf();
  devsim::SimDeviceConfig phone = MUST(devsim::parse_scenario(ss.str())).devices.front();
  devsim::Scenario sc;
  for (int i = 0; i < kHealthy; ++i) {
    devsim::SimDeviceConfig d = phone;
    d.udid = "00008030-00000000000000" + std::to_string(10 + i);
    d.device_id = static_cast<std::uint32_t>(20 + i);
    sc.devices.push_back(std::move(d));
  }
  devsim::SimDeviceConfig stuck;
  stuck.udid = kStuck;
  stuck.device_id = 40;
  stuck.lockdown_fault = "silent";
  sc.devices.push_back(std::move(stuck));
  return sc;
}

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (!bench::Filter(argc, argv, "device_select").wants("select_beside_stuck")) return 0;
  test_util::TempDir dir;
  auto sim = MUST(devsim::Simulator::start(dir.file("usbmuxd.sock"), eight_devices()));
  ::setenv("TOBRIN_USBMUXD_SOCKET", sim->socket_path().c_str(), 1);
  ::setenv("TOBRIN_PAIR_RECORD_DIR", dir.file("records").c_str(), 1);

  int next = 0;
  // One round: a healthy device not read before in this round (its
  // properties are not cached: a program run of its own), selected and its
  // sheet read.
  auto round = [&]() -> std::optional<double> {
    dv::DeviceService service(std::make_shared<const dv::DeviceAccess>());
    std::int64_t id = 20 + (next++ % kHealthy);
    auto start = Clock::now();
    auto sel = service.SelectDeviceById(id);
    auto sheet = service.DeviceInfo();
    double t = ms_since(start);
    if (sel.Status != 0 || sheet.Status != 0) {
      std::fprintf(stderr, "select_beside_stuck: %s %s\n", sel.Error.c_str(), sheet.Error.c_str());
      return std::nullopt;
    }
    return t;
  };
  auto stuck_attached = [&](bool attached) {
    bool is = false;
    for (const auto& u : sim->attached()) is = is || u == kStuck;
    if (is != attached) bench::expect(attached ? bool(sim->attach(kStuck)) : bool(sim->detach(kStuck)), "stuck device");
  };
  auto ours = [&]() -> std::optional<double> {
    stuck_attached(true);
    return round();
  };
  auto ref = [&]() -> std::optional<double> {
    stuck_attached(false);
    return round();
  };
  (void)ours();  // warm-up: the pair records, the model table
  (void)ref();   // its time is not counted either
  bool ok = bench::compare("select_beside_stuck", "ms", bench::Better::kLower, ours, ref, 15);
  sim->stop();
  return ok ? 0 : 1;
}
