// What the user reads when a device fails: each failure is real (driven in
// the simulator), goes through the bound methods, and must come back as the
// catalogue's message in English and in Chinese, with the raw text kept as
// the envelope's Error.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <functional>

#include "core/api_result.h"
#include "i18n/catalogue.h"
#include "device/pair_record.h"
#include "services/apps/app_service.h"
#include "services/apps/profile_service.h"
#include "services/devices/device_access.h"
#include "services/devices/device_service.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::apps {
namespace {

struct Case {
  const char* name;
  std::function<void(devsim::SimDeviceConfig&)> tweak;  // the simulated device's fault
  const char* message_id;                                // what the user must read
  const char* fragment;                                  // the part of the raw text that decides it
};

class ErrorTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
  }
  void TearDown() override {
    if (sim_) sim_->stop();
    EXPECT_TRUE(i18n::select_language("zh-CN"));
  }

  void start(const std::function<void(devsim::SimDeviceConfig&)>& tweak) {
    devsim::Scenario s = devsim::default_scenario();
    if (tweak) tweak(s.devices.front());
    // A second device whose pair record the wrong-certificate case borrows.
    devsim::SimDeviceConfig other = s.devices.front();
    other.udid = "00008020-0011223344556677";
    other.device_id = 0;
    other.lockdown_fault.clear();
    s.devices.push_back(other);
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), std::move(s)));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    access_ = std::make_shared<const devices::DeviceAccess>();  // each device its own program run
  }
  std::string udid() const { return devsim::default_scenario().devices.front().udid; }

  void select() {
    devices::DeviceService ds(access_);
    auto list = ds.ListDevices();
    ASSERT_EQ(list.Status, 0) << list.Error;
    for (const auto& e : list.Data["DeviceList"]) {
      if (e["Properties"]["SerialNumber"] != udid()) continue;
      auto r = ds.SelectDeviceById(e["DeviceID"].get<std::int64_t>());
      ASSERT_EQ(r.Status, 0) << r.Error;
      return;
    }
    FAIL() << "device not listed";
  }

  // The call in both languages: the catalogue's text each time, the raw text kept.
  void expect_message(const std::function<core::ApiResult()>& call, const char* id, const char* fragment,
                      const char* name) {
    std::string texts[2];
    const char* languages[2] = {"en-US", "zh-CN"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(i18n::select_language(languages[i]));
      core::ApiResult r = call();
      ASSERT_EQ(r.Status, 1) << name;
      EXPECT_EQ(r.Data, i18n::localize(id)) << name << " (" << languages[i] << "): " << r.Error;
      EXPECT_NE(r.Error.find(fragment), std::string::npos) << name << ": " << r.Error;
      texts[i] = r.Data.get<std::string>();
    }
    EXPECT_NE(texts[0], texts[1]) << name << ": not translated";
  }

  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  devices::DeviceAccessPtr access_ = std::make_shared<const devices::DeviceAccess>();
};

TEST_F(ErrorTexts, DeviceFailuresReachTheUserInTheirLanguage) {
  const Case cases[] = {
      {"unpaired device", [](devsim::SimDeviceConfig& c) { c.paired = false; }, "pair_pending",
       "pair record not found"},
      {"locked device", [](devsim::SimDeviceConfig& c) { c.password_protected = true; }, "unlocked",
       "PasswordProtected"},
      {"missing service",
       [](devsim::SimDeviceConfig& c) { c.services = std::map<std::string, YAML::Node>{{"com.apple.afc", {}}}; },
       "dev_service_fail", "InvalidService"},
      {"refused connect", [](devsim::SimDeviceConfig& c) { c.lockdown_fault = "refused"; }, "connection_exception",
       "usbmux: connect refused"},
      {"unknown device", [](devsim::SimDeviceConfig& c) { c.lockdown_fault = "bad_device"; }, "device_select_fail",
       "usbmux: bad device"},
  };
  for (const Case& c : cases) {
    start(c.tweak);
    DeviceAppService apps(access_);
    select();
    expect_message([&] { return apps.ListApp("user"); }, c.message_id, c.fragment, c.name);
    sim_->stop();
    sim_.reset();
  }
}

// A device without the streaming installer: the service is missing, which
// no developer image or Developer Mode setting would change.
TEST_F(ErrorTexts, ADeviceWithoutTheInstallerSaysTheServiceIsMissing) {
  start([](devsim::SimDeviceConfig& c) {
    c.services = std::map<std::string, YAML::Node>{{"com.apple.mobile.installation_proxy", {}}};
  });
  select();
  DeviceAppService apps(access_);
  expect_message([&] { return apps.InstallApp(dir_.file("app.ipa")); }, "app_installer_missing",
                 "streaming installer service is missing", "no installer service");
}

// The data-analysis pages check for their profile first; a device without
// it must say so, not show the raw text.
TEST_F(ErrorTexts, AMissingProfileSaysSo) {
  start({});
  select();
  DeviceProfileService profiles(access_);
  expect_message([&] { return profiles.CheckProFile("System Debug Profile"); }, "profile_not_installed",
                 "profile is not installed: System Debug Profile", "missing profile");
}

TEST_F(ErrorTexts, AWrongDeviceCertificateIsALockdownFailure) {
  start({});
  // A record that names another device's certificate: the device cannot prove itself.
  std::string other = "00008020-0011223344556677";
  auto record = MUST(device::parse_pair_record(udid(), MUST(sim_->pair_record_for(other))));
  record.udid = udid();
  auto store = MUST(device::PairRecordDir::open(dir_.file("records")));
  MUST(store->save(record));
  select();
  devices::DeviceService ds(access_);
  expect_message([&] { return ds.DeviceInfo(); }, "Lockdown_connection_failed", "TLS handshake", "wrong certificate");
  DeviceAppService apps(access_);
  expect_message([&] { return apps.ListApp("user"); }, "Lockdown_connection_failed", "TLS handshake",
                 "wrong certificate (apps)");
}

TEST_F(ErrorTexts, NoDaemonSocketSaysTheDeviceListFailed) {
  ::setenv("TOBRIN_USBMUXD_SOCKET", dir_.file("none.sock").c_str(), 1);
  devices::DeviceService ds(access_);
  expect_message([&] { return ds.ListDevices(); }, "get_device_list_fail", "dial unix ", "no daemon socket");
  // A socket file nobody listens on (the daemon is not running) refuses the connection.
  std::filesystem::path dead = dir_.file("dead.sock");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", dead.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ::setenv("TOBRIN_USBMUXD_SOCKET", dead.c_str(), 1);
  expect_message([&] { return ds.ListDevices(); }, "get_device_list_fail", "Connection refused", "daemon not running");
}

}  // namespace
}  // namespace tobrin::services::apps
