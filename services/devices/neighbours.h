// The system log relay reader (its production opener is the device
// client's) and the shape of the icon prefetch a selection starts; the
// access object (device_access.h) carries which ones a service uses.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::services::devices {

// The system log relay reader; the caller closes it.
class SyslogRelayReader {
 public:
  virtual ~SyslogRelayReader() = default;
  virtual void close() = 0;
  // The next record without its trailing NUL, CR, LF and spaces.
  virtual Result<std::string> next() = 0;
};

using SyslogRelayOpener = std::function<Result<std::unique_ptr<SyslogRelayReader>>(const Context&, device::Device&)>;
class DeviceAccess;
// Starts the app-name and icon prefetch of a device; returns at once. The
// prefetch reaches the device through `access`.
using IconPrefetcher = std::function<void(const DeviceAccess& access, const std::string& udid)>;

// The device's own relay reader, one dial (no retry).
Result<std::unique_ptr<SyslogRelayReader>> open_device_syslog_relay(const Context& ctx, device::Device& d);

}  // namespace tobrin::services::devices
