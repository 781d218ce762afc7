// An in-process simulator on a temporary socket, with an environment that
// points the device layer at it and a pair-record folder of its own.
#pragma once

#include <memory>

#include "device/manager.h"
#include "device/pair_record.h"
#include "testing/devsim/simulator.h"
#include "device/testing/test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::testing {

class SimFixture {
 public:
  explicit SimFixture(devsim::Scenario scenario = devsim::default_scenario()) {
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), std::move(scenario)));
    env_.set(std::string(kUsbmuxSocketEnv), sim_->socket_path());
    env_.set(std::string(kPairRecordDirEnv), dir_.file("records"));
    store_ = std::shared_ptr<PairRecordDir>(MUST(PairRecordDir::open("", env_)));
  }

  devsim::Simulator& sim() { return *sim_; }
  const MapEnvironment& env() const { return env_; }
  PairRecordDir& store() { return *store_; }
  const test_util::TempDir& dir() const { return dir_; }

  DeviceManager manager(DeviceManagerOptions options = {}) {
    if (options.env == nullptr) options.env = &env_;
    if (!options.pair_records) options.pair_records = store_;
    return DeviceManager(std::move(options));
  }
  std::unique_ptr<UsbmuxConn> mux() {
    UsbmuxDialOptions o;
    o.env = &env_;
    return std::make_unique<UsbmuxConn>(MUST(connect_usbmux("", o)));
  }
  // Waits until the simulator serves no connection (its threads end on their own).
  void quiesce() {
    for (int i = 0; i < 500 && sim_->connection_count() != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PairRecord record(const std::string& udid) {
    return MUST(parse_pair_record(udid, MUST(sim_->pair_record_for(udid))));
  }

 private:
  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  MapEnvironment env_;
  std::shared_ptr<PairRecordDir> store_;
};

inline const char* kSimUdid = "00008110-000A1C2E3F40801E";

}  // namespace tobrin::device::testing
