// A double of the instruments connection (test-only target): a device that
// answers as its test scripts it, can hang a screenshot until the caller's
// context ends or the connection is closed, and counts what it was asked.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/devices/device_access.h"
#include "services/devices/instruments.h"

namespace tobrin::services::devices::testing {

// A valid 1x1 PNG.
std::string tiny_png();

struct InstrumentsDouble {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> open_error;  // opening the connection fails
  nlohmann::ordered_json hardware = nlohmann::ordered_json::object();
  std::optional<std::string> hardware_error;
  nlohmann::ordered_json network = nlohmann::ordered_json::object();
  std::optional<std::string> network_error;
  std::vector<RunningProcess> processes;
  std::chrono::milliseconds process_list_delay{0};
  std::string image = tiny_png();
  std::chrono::milliseconds screenshot_delay{0};
  bool hang = false;                      // screenshot requests never answer
  std::optional<std::string> screenshot_error;
  nlohmann::json system_attributes = nlohmann::json::array({"vmFreeCount", "physMemSize"});
  nlohmann::json process_attributes = nlohmann::json::array({"pid", "name", "cpuUsage"});
  std::optional<std::string> attributes_error;
  int opened = 0;
  int closed = 0;
  int screenshots = 0;  // requests answered
  int waiting = 0;      // hanging requests under way
  int woken = 0;        // hanging requests that ended by their context or close
};

InstrumentsOpener double_opener(std::shared_ptr<InstrumentsDouble> d);

// A double and an access object whose instruments are that double (the
// rest is the device's own), for the services a test builds; it shares
// `stores` (the selection among them) when given.
class InstrumentsDoubleAccess {
 public:
  explicit InstrumentsDoubleAccess(AccessConfig config = {}, DeviceStoresPtr stores = nullptr)
      : double_(std::make_shared<InstrumentsDouble>()) {
    DeviceOpeners openers;
    openers.instruments = double_opener(double_);
    access_ = std::make_shared<const DeviceAccess>(std::move(config), std::move(openers), std::move(stores));
  }
  DeviceAccessPtr access() const { return access_; }
  InstrumentsDouble& operator*() { return *double_; }
  InstrumentsDouble* operator->() { return double_.get(); }

 private:
  std::shared_ptr<InstrumentsDouble> double_;
  DeviceAccessPtr access_;
};

}  // namespace tobrin::services::devices::testing
