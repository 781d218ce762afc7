// The device tools on an iOS 17 device: the instruments service is offered
// only through the device's tunnel, which the tools reach by themselves (the
// simulator as its own process, whose device side of the tunnel needs a
// network stack of its own).
#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "core/data_folders.h"
#include "device/instruments/instruments_words.h"
#include "device/tunnel/words.h"
#include "services/devices/session.h"
#include "services/tools/file_service.h"
#include "services/tools/pc_file_service.h"
#include "services/tools/system_service.h"
#include "services/devices/testing/sim_fixture.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/devsim/process.h"

namespace tobrin::services::tools {
namespace {

namespace words = device::instruments::words;
constexpr const char* kUdid = "00008120-000000000000D017";

std::string scenario_yaml() {
  return std::string("devices:\n  - udid: ") + kUdid +
         "\n    values:\n      \"\": {DeviceName: Tunnel iPhone, ProductVersion: \"17.4\", ProductType: \"iPhone15,2\"}\n"
         "    services:\n      " + std::string(device::tunnel::words::kTunnelService) + ": {}\n      " +
         std::string(words::kServiceHubService) + ": {directories: {/System: [Library, bin]}}\n";
}

class ToolsTunnelSim : public devices::testing::DeviceSim {
 protected:
  void SetUp() override {
    const std::string scenario = dir_.file("scenario.yaml");
    ASSERT_TRUE(write_file_atomic(scenario, scenario_yaml()));
    process_.emplace(TOBRIN_DEVSIM_PATH, dir_.file("usbmuxd.sock"), scenario,
                     std::vector<std::string>{"--journal", dir_.file("journal")});
    ASSERT_TRUE(process_->running());
    udid_ = kUdid;
    use_simulator(process_->socket());
    install_selected_device_provider(access_);
    select();
  }
  void TearDown() override {
    core::set_selected_device_provider({});
    access_->tunnels().drop(udid_);  // while the device is there to hear it
    process_.reset();
    devices::testing::DeviceSim::TearDown();
  }

  // The services lockdown was asked to start since the last call.
  std::vector<std::string> started_services() {
    std::vector<std::string> out;
    std::ifstream in(dir_.file("journal"));
    for (std::string udid, name; in >> udid >> name;) out.push_back(name);
    std::filesystem::remove(dir_.file("journal"));
    return out;
  }

  std::optional<devsim::testing::DevsimProcess> process_;
  DeviceSystemService sys_{access_};
  DeviceFileService files_{access_};
  PcFileService pcfs_;
};

TEST_F(ToolsTunnelSim, SystemFilesScreenshotsAndLocationGoThroughTheTunnel) {
  auto listing = files_.ListDir("./System");
  ASSERT_EQ(listing.Status, 0) << listing.Error;
  EXPECT_EQ(listing.Data, nlohmann::ordered_json({"Library", "bin"}));
  // A folder the device lists as empty.
  auto empty = files_.ListDir("/nowhere");
  ASSERT_EQ(empty.Status, 0) << empty.Error;
  EXPECT_TRUE(empty.Data.is_null());

  ASSERT_EQ(sys_.SaveScreenshot(2, 1).Status, 0);
  auto shots = pcfs_.ListPCDir("");
  ASSERT_EQ(shots.Status, 0) << shots.Error;
  ASSERT_EQ(shots.Data.size(), 2u);
  const Bytes png = devsim::instruments::make_png(64, 48);
  EXPECT_EQ(read_file(shots.Data[0]["Path"].get<std::string>()), std::string(png.begin(), png.end()));

  auto set = sys_.SetLocation("39.9", "116.4");
  EXPECT_EQ(set.Status, 0) << set.Error;
  auto stop = sys_.StopSimulation();
  EXPECT_EQ(stop.Status, 0) << stop.Error;
}

// Lockdown refuses every instruments name on iOS 17: each use goes to the
// tunnel at once, and only the first starts it (the tunnel service is the one
// request lockdown sees).
TEST_F(ToolsTunnelSim, InstrumentsUsesAskLockdownForNothingButTheTunnel) {
  ASSERT_EQ(sys_.SetLocation("39.9", "116.4").Status, 0);
  EXPECT_EQ(started_services(), std::vector<std::string>{std::string(device::tunnel::words::kTunnelService)});
  ASSERT_EQ(sys_.StopSimulation().Status, 0);
  ASSERT_EQ(sys_.SaveScreenshot(1, 1).Status, 0);
  EXPECT_EQ(started_services(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tobrin::services::tools
