// The system log relay reader (its production opener is the device
// client's) and the icon prefetch. Tests install doubles through
// set_neighbours_ForTesting().
#pragma once

#include <functional>
#include <memory>
#include <optional>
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
// Starts the app-name and icon prefetch of a device; returns at once.
using IconPrefetcher = std::function<void(const std::string& udid)>;

struct Neighbours {
  SyslogRelayOpener open_syslog_relay;
  IconPrefetcher prefetch_icons;
};

// The device's relay reader and no icon prefetch.
Neighbours production_neighbours();
// Installs the production icon prefetch (empty: back to doing nothing).
void set_icon_prefetcher(IconPrefetcher prefetch);
// The process-wide neighbours; tests replace them and restore with {}.
Neighbours neighbours();
void set_neighbours_ForTesting(std::optional<Neighbours> replacement);

}  // namespace tobrin::services::devices
