// One open instruments connection of a device and the calls every service
// makes on it: device and network descriptions, the process list, launching
// and ending processes, screenshots and the system monitor's attribute lists.
// Services open it through their access object (device_access.h), which a
// test builds with a double's opener.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/byte_buffer.h"
#include "base/context.h"
#include "base/result.h"
#include "device/instruments/connection.h"
#include "device/instruments/device_info.h"
#include "device/manager.h"

namespace tobrin::services::devices {

// When a process started, to the microsecond (UTC).
using ProcessTime = device::instruments::ProcessTime;
// The start of a process the device gave no date for.
inline constexpr ProcessTime kZeroProcessTime = device::instruments::kNoStartDate;
// RFC 3339 in UTC, the fraction without trailing zeros: "2024-05-01T08:30:00.25Z".
std::string process_time_text(ProcessTime t);

struct RunningProcess {
  bool IsApplication = false;
  std::string Name;
  std::uint64_t Pid = 0;
  std::string RealAppName;  // the executable's path (or bare name)
  ProcessTime StartDate = kZeroProcessTime;
  nlohmann::json to_json() const;
};

// Launch options of the process control channel: option key -> value.
using LaunchOptions = std::map<std::string, std::uint64_t>;

// The launch-option keys of the process control channel.
inline constexpr std::string_view kLaunchOptionStartSuspended = "StartSuspendedKey";
inline constexpr std::string_view kLaunchOptionKillExisting = "KillExisting";

// The prefix of a failed screenshot or attribute-list channel (refused,
// failed): the channel service's error for the user.
inline constexpr std::string_view kChannelServiceFailure = "monitor instruments: service connection";

// One open instruments connection. Each call waits under its channel's own
// limit; a screenshot or attribute list also ends when the context ends (the
// connection is closed then, which wakes the call). close() may be called
// more than once and wakes a call blocked in another thread.
class Instruments {
 public:
  virtual ~Instruments() = default;
  virtual void close() = 0;
  // The device-information channel's descriptions; an error when the call
  // fails or the reply is not a dictionary.
  virtual Result<nlohmann::ordered_json> hardware_information(const Context& ctx) = 0;
  virtual Result<nlohmann::ordered_json> network_information(const Context& ctx) = 0;
  virtual Result<std::vector<RunningProcess>> process_list(const Context& ctx) = 0;
  // Starts the app (killing running instances is the caller's part) with
  // the options copied over the channel's defaults, and returns its process
  // identifier.
  virtual Result<std::uint64_t> launch(const Context& ctx, const std::string& bundle_id,
                                       const LaunchOptions& options) = 0;
  virtual Result<void> kill(const Context& ctx, std::uint64_t pid) = 0;
  // One screenshot, the PNG bytes as the device sent them.
  virtual Result<ByteBuffer> take_screenshot(const Context& ctx) = 0;
  // The names of the system and of the per-process values the system
  // monitor can sample, as the device lists them.
  virtual Result<nlohmann::json> sysmon_system_attributes(const Context& ctx) = 0;
  virtual Result<nlohmann::json> sysmon_process_attributes(const Context& ctx) = 0;
};

using InstrumentsOpener = std::function<Result<std::unique_ptr<Instruments>>(const Context&, device::Device&)>;

// The device's instruments service itself, one dial (no retry, no double).
Result<std::unique_ptr<Instruments>> open_device_instruments(const Context& ctx, device::Device& d);
// The calls on a connection the caller keeps open and closes (close() here
// does nothing), for callers that also use its other channels.
std::unique_ptr<Instruments> instruments_on(device::instruments::InstrumentsConnection& conn);

}  // namespace tobrin::services::devices
