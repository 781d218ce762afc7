// The simulator as its own process (the stack is one per process, so the
// device side of a tunnel cannot live in the test's process), with a device
// manager pointed at it.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "device/manager.h"
#include "device/platform.h"
#include "device/test_support.h"

namespace tobrin::device::tunnel::testing {

class SimProcess {
 public:
  explicit SimProcess(const std::string& scenario_yaml) {
    const std::string scenario = dir_.file("scenario.yaml");
    std::ofstream(scenario) << scenario_yaml;
    socket_ = dir_.file("usbmuxd.sock");
    std::string exe = TOBRIN_DEVSIM_PATH;
    char* argv[] = {exe.data(), const_cast<char*>("--socket"), socket_.data(),
                    const_cast<char*>("--scenario"), const_cast<char*>(scenario.c_str()), nullptr};
    // The simulator ends with the test process, even one that aborts.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(1);
      execv(exe.c_str(), argv);
      _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(socket_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    env_.set(std::string(kUsbmuxSocketEnv), socket_);
    env_.set(std::string(kPairRecordDirEnv), dir_.file("records"));
  }
  ~SimProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }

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
  device::testing::TempDir dir_;
  std::string socket_;
  MapEnvironment env_;
  pid_t pid_ = -1;
};

}  // namespace tobrin::device::tunnel::testing
