// The simulator fixture of the device-facing service tests: an in-process
// simulator with the default device (USB, iOS 16.5) or one in its own
// process, its own HOME-like data folder and pair records, the message
// catalogue in English, a recording UI context. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/ui_context.h"
#include "core/testing/recording_ui.h"
#include "services/devices/device_access.h"
#include "services/devices/device_service.h"
#include "services/devices/session.h"
#include "testing/devsim/device.h"
#include "testing/devsim/services/device_services.h"
#include "testing/devsim/simulator.h"
#include "device/testing/test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::devices::testing {

class DeviceSim : public ::testing::Test {
 protected:
  static devsim::Scenario scenario() { return devsim::default_scenario(); }

  void start(const devsim::Scenario& s) {
    udid_ = s.devices.front().udid;
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), s));
    use_simulator(sim_->socket_path());
  }
  // Everything but the simulator, which listens on `socket` (in this process or its own).
  void use_simulator(const std::string& socket) {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    ::setenv("TOBRIN_USBMUXD_SOCKET", socket.c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
    auto store = std::make_shared<core::ConfigStore>(dir_.file("config.yaml"));
    store->set(core::kDataPathKey, dir_.file("data"));
    core::set_config_store(store);
    core::reset_ui_context_ForTesting();
    ui_ = std::make_shared<core::testing::RecordingUi>();
    core::set_ui_context(ui_);
  }
  void TearDown() override {
    core::reset_ui_context_ForTesting();
    if (sim_) sim_->stop();
  }
  void select(std::size_t index = 0) {
    DeviceService ds(access_);
    auto list = ds.ListDevices();
    ASSERT_EQ(list.Status, 0) << list.Error;
    auto r = ds.SelectDeviceById(list.Data["DeviceList"][index]["DeviceID"].get<std::int64_t>());
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  devsim::SimDevice& device() { return *sim_->device(udid_); }
  devsim::services::DeviceServicesSim& services() { return device().extension<devsim::services::DeviceServicesSim>(); }
  std::string pc(const std::string& name) {
    std::filesystem::create_directories(dir_.file("pc"));
    return dir_.file("pc/" + name);
  }

  test_util::TempDir dir_;
  std::string udid_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::shared_ptr<core::testing::RecordingUi> ui_;
  // The device's own openers; what the services under test are built with.
  DeviceAccessPtr access_ = std::make_shared<const DeviceAccess>();
};

}  // namespace tobrin::services::devices::testing
