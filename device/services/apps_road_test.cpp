// The app, profile and device-tool clients opened by name on a simulated
// device, through the usbmux daemon and lockdown of the simulator.
#include <gtest/gtest.h>

#include <zip.h>

#include "device/services/crash_report_mover.h"
#include "device/services/dev_mode.h"
#include "device/services/installation_proxy.h"
#include "device/services/location_simulation.h"
#include "device/services/profile_service.h"
#include "device/services/syslog_relay.h"
#include "device/services/zip_conduit.h"
#include "device/testing/sim_fixture.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/device.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::services {
namespace {

using devsim::apps::AppServicesSim;

TEST(AppsRoadTest, EveryClientOpensByName) {
  testing::SimFixture fixture;
  DeviceManager manager = fixture.manager();
  auto devices = manager.list();
  ASSERT_TRUE(devices) << devices.error().text();
  ASSERT_FALSE(devices->empty());
  DevicePtr device = devices->front();
  Context ctx = Context().with_timeout(std::chrono::seconds(20));
  AppServicesSim& sim = fixture.sim().device(device->udid)->extension<AppServicesSim>();
  {
    std::lock_guard lock(sim.syslog.mu);
    sim.syslog.chunks = {Bytes{'h', 'i', '\n', 0}};
  }

  auto syslog = SyslogRelayReader::open(ctx, device.get());
  ASSERT_TRUE(syslog) << syslog.error().text();
  EXPECT_EQ((*syslog)->next().value(), "hi");
  (*syslog)->close();

  EXPECT_TRUE(trigger_crash_report_mover(ctx, device.get()));

  auto dm = DevModeClient::open(ctx, device.get());
  ASSERT_TRUE(dm);
  EXPECT_TRUE((*dm)->reveal_dev_mode(ctx));
  (*dm)->close();

  auto loc = LocationSimulationClient::open(ctx, device.get());
  ASSERT_TRUE(loc);
  EXPECT_TRUE((*loc)->set(1.5, 2.5));
  (*loc)->close();

  auto prof = ProfileServiceClient::open(ctx, device.get());  // under TLS
  ASSERT_TRUE(prof) << prof.error().text();
  auto list = (*prof)->list(ctx);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(list->size(), 2u);
  (*prof)->close();

  // An installed package becomes an app of the installation proxy.
  test_util::TempDir dir;
  std::string ipa = dir.file("Road.ipa");
  std::string info =
      "<plist><dict><key>CFBundleIdentifier</key><string>com.example.road</string>"
      "<key>CFBundleExecutable</key><string>Road</string></dict></plist>";
  zipFile z = zipOpen64(ipa.c_str(), APPEND_STATUS_CREATE);
  zip_fileinfo zi{};
  ASSERT_EQ(zipOpenNewFileInZip64(z, "Payload/Road.app/Info.plist", &zi, nullptr, 0, nullptr, 0, nullptr, 8, 6, 0),
            ZIP_OK);
  zipWriteInFileInZip(z, info.data(), static_cast<unsigned>(info.size()));
  zipCloseFileInZip(z);
  zipClose(z, nullptr);
  auto inst = ZipConduitInstaller::open(ctx, device.get());
  ASSERT_TRUE(inst);
  auto installed = (*inst)->install(ipa);
  ASSERT_TRUE(installed) << installed.error().text();
  (*inst)->close();
  auto ip = InstallationProxyClient::open(ctx, device.get());
  ASSERT_TRUE(ip);
  auto apps = (*ip)->browse(ctx, "User");
  ASSERT_TRUE(apps) << apps.error().text();
  bool found = false;
  for (const auto& a : *apps) found = found || a.bundle_id == "com.example.road";
  EXPECT_TRUE(found);
  (*ip)->close();
}

}  // namespace
}  // namespace tobrin::device::services
