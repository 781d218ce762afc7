// The instruments clients on the iOS 17 road: the service hub reached only
// through the device's tunnel (the simulator as its own process).
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "base/log.h"
#include "device/instruments/connection.h"
#include "device/instruments/device_info.h"
#include "device/instruments/instruments_words.h"
#include "device/instruments/process_control.h"
#include "device/instruments/screenshot.h"
#include "device/tunnel/testing/sim_process.h"
#include "device/tunnel/tunnel.h"
#include "device/tunnel/words.h"
#include "testing/devsim/instruments/instruments_sim.h"

namespace tobrin::device::instruments {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUdid = "00008120-000000000000D017";

// A screenshot larger than one reply: it crosses the tunnel in fragments.
std::string scenario() {
  return std::string("devices:\n  - udid: ") + kUdid +
         "\n    values:\n      \"\": {DeviceName: Tunnel iPhone, ProductVersion: \"17.4\", ProductType: \"iPhone15,2\"}\n"
         "    services:\n      " + std::string(tunnel::words::kTunnelService) + ": {}\n      " +
         std::string(words::kServiceHubService) + ": {screenshot: {width: 300, height: 200}, large_reply: 16384}\n";
}

std::string attr(const log::Record& r, const std::string& key) {
  for (const auto& a : r.attrs)
    if (a.key == key) return a.value;
  return "-";
}

TEST(InstrumentsTunnelTest, TheServiceHubThroughTheTunnelServesEveryCall) {
  tunnel::testing::SimProcess sim(scenario());
  ASSERT_TRUE(sim.running());
  DevicePtr dev = sim.device(kUdid);
  ASSERT_TRUE(dev);
  Context ctx = Context().with_timeout(20s);

  auto without = InstrumentsConnection::open(ctx, *dev);
  ASSERT_FALSE(without);
  EXPECT_TRUE(without.error().is(kErrInstrumentsUnavailable));
  EXPECT_NE(without.error().text().find("iOS 17.4"), std::string::npos) << without.error().text();

  auto t = tunnel::start_tunnel(ctx, *dev);
  ASSERT_TRUE(t) << t.error().text();
  dev->set_tunnel(*t);

  std::mutex mu;
  std::vector<log::Record> records;
  log::set_min_level(log::Level::kDebug);
  log::set_sink([&](const log::Record& r) {
    if (!r.message.starts_with("instruments:")) return;
    std::lock_guard lock(mu);
    records.push_back(r);
  });
  auto conn = InstrumentsConnection::open(ctx, *dev);
  log::set_sink({});
  log::set_min_level(log::Level::kInfo);
  ASSERT_TRUE(conn) << conn.error().text();
  {
    // The hub is tried first and taken: no older name is asked for.
    std::lock_guard lock(mu);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(attr(records[0], "name"), words::kServiceHubService);
    EXPECT_EQ(attr(records[1], "service"), words::kServiceHubService);
  }

  DeviceInfo info(**conn);
  auto before = MUST(info.process_list());
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(before[0].Name, "NotesPlus");
  auto hardware = MUST(info.hardware_information());
  const dtx::Dynamic* cpus = hardware.find("numberOfCpus");
  ASSERT_TRUE(cpus);
  EXPECT_EQ(cpus->get_if<std::uint64_t>() ? *cpus->get_if<std::uint64_t>() : 0u, 6u);
  EXPECT_EQ(MUST(info.directory_listing("/var/mobile/Media")),
            (std::vector<std::string>{"DCIM", "Downloads", "iTunes_Control"}));

  ProcessControl control(**conn);
  const std::uint64_t pid = MUST(control.launch_app("com.example.notes"));
  auto listed = [&](std::uint64_t p) {
    for (const auto& r : MUST(info.process_list()))
      if (r.Pid == p) return true;
    return false;
  };
  EXPECT_TRUE(listed(pid));
  ASSERT_TRUE(control.kill_process(pid));
  EXPECT_FALSE(listed(pid));

  ScreenshotService shots(**conn);
  EXPECT_EQ(MUST(shots.take_screenshot()).to_bytes(), devsim::instruments::make_png(300, 200));

  LocationSimulation location(**conn);
  EXPECT_TRUE(location.start(39.9, 116.4));
  EXPECT_FALSE(location.start(NAN, 116.4));
  EXPECT_TRUE(location.stop());

  (*conn)->close();
  dev->set_tunnel(nullptr);
  (*t)->close();
}

}  // namespace
}  // namespace tobrin::device::instruments
