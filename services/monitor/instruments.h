// The least interface of the instruments calls the monitor makes outside its
// listeners: screenshots and the system monitor's attribute lists. The
// production opener is the device's instruments service (through the device
// session's connect-with-retry); a channel the device refuses or fails reads
// as the channel service's error. Tests may install a double with
// set_monitor_instruments_ForTesting().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/byte_buffer.h"
#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::services::monitor {

// The prefix of a failure of an instruments channel (refused, failed): the
// channel service's error for the user.
inline constexpr std::string_view kChannelServiceFailure = "monitor instruments: service connection";

// One open instruments connection of a device. Every call blocks until the
// device answers, the context ends (then it fails with the context's error)
// or the connection is closed; close() may be called more than once and
// wakes a call blocked in another thread.
class MonitorInstruments {
 public:
  virtual ~MonitorInstruments() = default;
  virtual void close() = 0;
  // One screenshot, the PNG bytes as the device sent them.
  virtual Result<ByteBuffer> take_screenshot(const Context& ctx) = 0;
  // The names of the system and of the per-process values the system
  // monitor can sample, as the device lists them.
  virtual Result<nlohmann::json> sysmon_system_attributes(const Context& ctx) = 0;
  virtual Result<nlohmann::json> sysmon_process_attributes(const Context& ctx) = 0;
};

using MonitorInstrumentsOpener =
    std::function<Result<std::unique_ptr<MonitorInstruments>>(const Context&, device::Device&)>;

Result<std::unique_ptr<MonitorInstruments>> open_monitor_instruments(const Context& ctx, device::Device& d);
void set_monitor_instruments_ForTesting(std::optional<MonitorInstrumentsOpener> opener);

}  // namespace tobrin::services::monitor
