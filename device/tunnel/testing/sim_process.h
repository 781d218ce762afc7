// The simulator as its own process (the stack is one per process, so the
// device side of a tunnel cannot live in the test's process), with a device
// manager pointed at it.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include "device/manager.h"
#include "device/platform.h"
#include "testing/devsim/process.h"
#include "device/testing/test_support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::tunnel::testing {

class SimProcess {
 public:
#ifdef TOBRIN_DEVSIM_PATH
  explicit SimProcess(const std::string& scenario_yaml) : SimProcess(scenario_yaml, TOBRIN_DEVSIM_PATH) {}
#endif
  // `exe`: the tobrin-devsim executable.
  SimProcess(const std::string& scenario_yaml, const std::string& exe) {
    const std::string scenario = dir_.file("scenario.yaml");
    std::ofstream(scenario) << scenario_yaml;
    process_.emplace(exe, dir_.file("usbmuxd.sock"), scenario);
    env_.set(std::string(kUsbmuxSocketEnv), process_->socket());
    env_.set(std::string(kPairRecordDirEnv), dir_.file("records"));
  }
  bool running() const { return process_->running(); }

  DeviceManager manager() {
    DeviceManagerOptions o;
    o.env = &env_;
    return DeviceManager(std::move(o));
  }
  // The attached device with this UDID, its properties as the layer above fills them.
  DevicePtr device(const std::string& udid, const std::string& version = "17.4") {
    auto m = manager();
    for (const DevicePtr& d : MUST(m.list())) {
      if (d->udid == udid) {
        d->properties.product_version = version;
        return d;
      }
    }
    return nullptr;
  }

 private:
  test_util::TempDir dir_;  // outlives the process: destroyed last
  MapEnvironment env_;
  std::optional<devsim::testing::DevsimProcess> process_;
};

}  // namespace tobrin::device::tunnel::testing
