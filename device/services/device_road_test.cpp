// Every client opened by name on a simulated device, through the usbmux
// daemon and lockdown of the simulator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "device/errors.h"
#include "device/services/afc_client.h"
#include "device/services/diagnostics_relay.h"
#include "device/services/installation_proxy.h"
#include "device/services/notification_proxy.h"
#include "device/services/springboard.h"
#include "device/testing/sim_fixture.h"
#include "testing/devsim/device.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/services/device_services.h"

namespace tobrin::device::services {
namespace {

using devsim::services::DeviceServicesSim;

class DeviceRoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto devices = manager.list();
    ASSERT_TRUE(devices) << devices.error().text();
    ASSERT_FALSE(devices->empty());
    device = devices->front();
  }
  DeviceServicesSim& sim() { return fixture.sim().device(device->udid)->extension<DeviceServicesSim>(); }

  testing::SimFixture fixture;
  DeviceManager manager = fixture.manager();
  DevicePtr device;
  Context ctx = Context().with_timeout(std::chrono::seconds(20));
};

TEST_F(DeviceRoadTest, EveryServiceOpensByName) {
  auto afc = AfcClient::open(ctx, device.get());
  ASSERT_TRUE(afc) << afc.error().text();
  auto info = (*afc)->device_info(ctx);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->model, sim().afc.model);
  auto photos = (*afc)->list_files_detail(ctx, "/DCIM/100APPLE", "*.JPG");
  ASSERT_TRUE(photos);
  ASSERT_EQ(photos->size(), 1u);
  (*afc)->close();

  auto crash = AfcClient::open(ctx, device.get(), afc::kCrashReportCopyServiceName);
  ASSERT_TRUE(crash);
  auto reports = (*crash)->list(ctx, "/");
  ASSERT_TRUE(reports);
  EXPECT_EQ(reports->size(), 2u);

  auto ip = InstallationProxyClient::open(ctx, device.get());
  ASSERT_TRUE(ip) << ip.error().text();
  auto apps = (*ip)->browse(ctx, "User");
  ASSERT_TRUE(apps) << apps.error().text();
  EXPECT_EQ(apps->size(), 3u);

  auto sb = SpringboardClient::open(ctx, device.get());
  ASSERT_TRUE(sb);
  EXPECT_TRUE((*sb)->get_icon_png_data(ctx, (*apps)[0].bundle_id));

  auto dg = DiagnosticsRelayClient::open(ctx, device.get());
  ASSERT_TRUE(dg);
  EXPECT_TRUE((*dg)->mobile_gestalt(ctx, {"ProductType"}));
  EXPECT_TRUE((*dg)->send_action(ctx, "Restart"));
  EXPECT_EQ(sim().diagnostics.actions.back(), "Restart");

  auto np = NotificationProxyClient::open(ctx, device.get());
  ASSERT_TRUE(np);
  EXPECT_TRUE((*np)->post(ctx, "com.apple.itunes-mobdev.syncWillStart"));
  // A relayed notification reaches the background reader.
  std::atomic<bool> woke{false};
  std::thread relayer([&] {
    while (!woke.load()) {
      sim().notification_proxy.relay("com.apple.itunes-client.syncCancelRequest", true);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  EXPECT_TRUE((*np)->wait_for(ctx, "com.apple.itunes-client.syncCancelRequest"));
  woke = true;
  relayer.join();
  (*np)->close();
  EXPECT_TRUE((*np)->wait_reader_done(ctx));
}

TEST_F(DeviceRoadTest, OpeningFailures) {
  auto none = InstallationProxyClient::open(ctx, nullptr);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kNoDevice));

  Device bare;  // no dial function
  auto nodial = AfcClient::open(ctx, &bare);
  ASSERT_FALSE(nodial);
  EXPECT_TRUE(nodial.error().is(kErrNoDialer));
  EXPECT_TRUE(nodial.error().text().starts_with("afc: open service com.apple.afc: "));

  auto unknown = AfcClient::open(ctx, device.get(), "com.example.nothing");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(kErrServiceNotFound)) << unknown.error().text();
}

TEST(DeviceRoadScenario, ServicesTakeTheirSettingsFromTheScenario) {
  auto scenario = devsim::parse_scenario(R"(
devices:
  - udid: 00008110-000A1C2E3F40801E
    services:
      com.apple.afc:
        folders: [/Empty]
        files: {/Downloads/hello.txt: "hello from the scenario"}
        links: {/hi: Downloads/hello.txt}
      com.apple.mobile.installation_proxy:
        page_size: 1
        apps:
          - {CFBundleIdentifier: com.scenario.one, ApplicationType: User, CFBundleName: One}
          - {CFBundleIdentifier: com.scenario.two, ApplicationType: User}
      com.apple.mobile.diagnostics_relay:
        gestalt_unavailable: true
      com.apple.springboardservices:
        fault: drop
)");
  ASSERT_TRUE(scenario) << scenario.error().text();
  testing::SimFixture fixture(std::move(*scenario));
  DeviceManager manager = fixture.manager();
  auto devices = manager.list();
  ASSERT_TRUE(devices && !devices->empty());
  Device& dev = *devices->front();
  Context ctx = Context().with_timeout(std::chrono::seconds(20));

  auto afc = AfcClient::open(ctx, &dev);
  ASSERT_TRUE(afc);
  auto text = (*afc)->read_all(ctx, "/hi");
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(std::string(text->begin(), text->end()), "hello from the scenario");
  EXPECT_TRUE((*afc)->stat(ctx, "/Empty")->is_dir());

  auto ip = InstallationProxyClient::open(ctx, &dev);
  ASSERT_TRUE(ip);
  auto apps = (*ip)->browse(ctx, "User");
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->size(), 2u);
  EXPECT_EQ((*apps)[0].bundle_name, "One");

  auto dg = DiagnosticsRelayClient::open(ctx, &dev);
  ASSERT_TRUE(dg);
  EXPECT_TRUE((*dg)->mobile_gestalt(ctx, {"ProductType"}).error().is(kGestaltUnavailable));

  auto sb = SpringboardClient::open(ctx, &dev);
  ASSERT_TRUE(sb);
  EXPECT_FALSE((*sb)->get_icon_png_data(ctx, "com.scenario.one"));
}

}  // namespace
}  // namespace tobrin::device::services
