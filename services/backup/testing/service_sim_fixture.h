// The backup service's bound methods against the in-process simulator: the
// process environment and configuration point at it and at a temporary
// backup root, and the simulated device is the selected one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "i18n/catalogue.h"
#include "core/config.h"
#include "services/devices/device_service.h"
#include "services/devices/device_access.h"
#include "services/backup/records.h"
#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/backup/sim_tree.h"
#include "testing/devsim/device.h"
#include "testing/devsim/simulator.h"
#include "device/testing/test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup::testing {

// A finished full record of `tree`, as a backup leaves it, with this
// program's files beside the device's.
inline void write_sim_record(const std::filesystem::path& rec, const devsim::backup::SimTree& tree,
                             const std::string& udid) {
  devsim::backup::write_finished_record(rec.string(), tree, udid);
  MUST(write_record_meta(rec, {"full", {}}));
  MUST(write_selection_file(rec, {}));
}

class SelectedDeviceSim : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), devsim::default_scenario()));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
    auto store = std::make_shared<core::ConfigStore>(dir_.file("config.yaml"));
    store->set(core::kDataPathKey, dir_.file("data"));
    store->set(core::kBackupPathKey, dir_.file("backups"));
    core::set_config_store(store);
  }
  void TearDown() override { sim_->stop(); }
  void select() {
    devices::DeviceService ds(access_);
    auto list = ds.ListDevices();
    ASSERT_EQ(list.Status, 0) << list.Error;
    auto r = ds.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>());
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  std::string udid() const { return devsim::default_scenario().devices.front().udid; }
  devsim::SimDevice& device() { return *sim_->device(udid()); }
  devsim::backup::BackupSim& backup_sim() { return device().extension<devsim::backup::BackupSim>(); }
  std::filesystem::path backup_root() const { return dir_.file("backups"); }

  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  // The test's program run: its selection is what the calls under test see.
  devices::DeviceAccessPtr access_ = std::make_shared<const devices::DeviceAccess>();
};

}  // namespace tobrin::services::backup::testing
