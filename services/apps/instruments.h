// The least interface of the instruments calls the app service needs:
// the process list, launching and ending processes. The production opener
// is the device's instruments service, opened through the device session's
// connect-with-retry; tests may install a double through
// set_app_instruments_ForTesting().
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "device/instruments/connection.h"
#include "device/instruments/device_info.h"
#include "device/manager.h"

namespace tobrin::services::apps {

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

// One open instruments connection; close() may be called more than once.
class AppInstruments {
 public:
  virtual ~AppInstruments() = default;
  virtual void close() = 0;
  virtual Result<std::vector<RunningProcess>> process_list(const Context& ctx) = 0;
  // Starts the app (killing running instances is the caller's part) with
  // the options copied over the channel's defaults, and returns its process
  // identifier.
  virtual Result<std::uint64_t> launch(const Context& ctx, const std::string& bundle_id,
                                       const LaunchOptions& options) = 0;
  virtual Result<void> kill(const Context& ctx, std::uint64_t pid) = 0;
};

using AppInstrumentsOpener =
    std::function<Result<std::unique_ptr<AppInstruments>>(const Context&, device::Device&)>;

Result<std::unique_ptr<AppInstruments>> open_app_instruments(const Context& ctx, device::Device& d);
// The device's instruments service itself, one dial (no retry, no double).
Result<std::unique_ptr<AppInstruments>> open_device_app_instruments(const Context& ctx, device::Device& d);
void set_app_instruments_ForTesting(std::optional<AppInstrumentsOpener> opener);
// The calls on a connection the caller keeps open and closes (close() here
// does nothing), for callers that also use its other channels.
std::unique_ptr<AppInstruments> app_instruments_on(device::instruments::InstrumentsConnection& conn);

}  // namespace tobrin::services::apps
