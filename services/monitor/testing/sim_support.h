// The device simulator with its device selected, a recording UI context and
// a data folder of the test's own. Test code only.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "i18n/catalogue.h"
#include "core/testing/recording_ui.h"
#include "core/ui_context.h"
#include "services/devices/device_service.h"
#include "services/devices/device_access.h"
#include "services/monitor/testing/test_support.h"
#include "testing/devsim/simulator.h"

namespace tobrin::services::monitor::testing {

class SimSessionTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    (void)i18n::load_message_bundle();
    (void)i18n::select_language("en-US");
    sim_ = MUST(devsim::Simulator::start((dir_.path() / "usbmuxd.sock").string(), devsim::default_scenario()));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", (dir_.path() / "records").c_str(), 1);
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
  }
  void TearDown() override {
    core::reset_ui_context_ForTesting();
    sim_->stop();
    DataFolderTest::TearDown();
  }
  void select() {
    devices::DeviceService ds(access_);
    auto list = ds.ListDevices();
    ASSERT_EQ(list.Status, 0) << list.Error;
    auto r = ds.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>());
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  static std::string udid() { return devsim::default_scenario().devices.front().udid; }

  std::shared_ptr<core::testing::RecordingUi> ui_ = std::make_shared<core::testing::RecordingUi>();
  std::unique_ptr<devsim::Simulator> sim_;
  // The test's program run: its selection is what the services under test see.
  devices::DeviceAccessPtr access_ = std::make_shared<const devices::DeviceAccess>();
};

}  // namespace tobrin::services::monitor::testing
