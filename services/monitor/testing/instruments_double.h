// A double of the monitor's instruments calls (test-only target): a device
// that answers screenshots and attribute lists as its test scripts it, can
// hang until the caller's context ends or the connection is closed, and
// counts what it was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "services/apps/instruments.h"
#include "services/monitor/instruments.h"

namespace tobrin::services::monitor::testing {

// A valid 1x1 PNG.
std::string tiny_png();

struct InstrumentsDouble {
  std::mutex mu;
  std::condition_variable cv;
  std::string image = tiny_png();
  std::chrono::milliseconds screenshot_delay{0};
  bool hang = false;                      // screenshot requests never answer
  std::optional<std::string> screenshot_error;
  std::optional<std::string> open_error;  // opening the connection fails
  nlohmann::json system_attributes = nlohmann::json::array({"vmFreeCount", "physMemSize"});
  nlohmann::json process_attributes = nlohmann::json::array({"pid", "name", "cpuUsage"});
  std::optional<std::string> attributes_error;
  int opened = 0;
  int closed = 0;
  int screenshots = 0;  // requests answered
  int waiting = 0;      // hanging requests under way
  int woken = 0;        // hanging requests that ended by their context or close
};

MonitorInstrumentsOpener double_opener(std::shared_ptr<InstrumentsDouble> d);

// Installs the double for the test's lifetime.
class InstrumentsDoubleScope {
 public:
  InstrumentsDoubleScope() : double_(std::make_shared<InstrumentsDouble>()) {
    set_monitor_instruments_ForTesting(double_opener(double_));
  }
  ~InstrumentsDoubleScope() { set_monitor_instruments_ForTesting(std::nullopt); }
  InstrumentsDouble& operator*() { return *double_; }
  InstrumentsDouble* operator->() { return double_.get(); }

 private:
  std::shared_ptr<InstrumentsDouble> double_;
};

// The process list of the apps' instruments interface, answered after a
// delay (the process table the monitor's record summary keeps).
struct ProcessListDouble {
  std::mutex mu;
  std::vector<apps::RunningProcess> processes;
  std::chrono::milliseconds delay{0};
};

class ProcessListDoubleScope {
 public:
  ProcessListDoubleScope();
  ~ProcessListDoubleScope();
  ProcessListDouble* operator->() { return double_.get(); }

 private:
  std::shared_ptr<ProcessListDouble> double_;
};

}  // namespace tobrin::services::monitor::testing
