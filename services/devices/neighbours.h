// The least interfaces of two neighbours: the instruments connection (device
// information channel; its production opener is the device's instruments
// service) and the system log relay reader (the device client's). Tests
// install doubles through set_neighbours_ForTesting().
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"

namespace tobrin::services::devices {

// One open instruments connection. close() ends its DTX connection and the
// service connection under it; it may be called more than once.
class InstrumentsConnection {
 public:
  virtual ~InstrumentsConnection() = default;
  virtual void close() = 0;
  // The device-information channel's descriptions; an error when the call
  // fails or the reply is not a dictionary.
  virtual Result<nlohmann::ordered_json> hardware_information(const Context& ctx) = 0;
  virtual Result<nlohmann::ordered_json> network_information(const Context& ctx) = 0;
};

// The system log relay reader; the caller closes it.
class SyslogRelayReader {
 public:
  virtual ~SyslogRelayReader() = default;
  virtual void close() = 0;
  // The next record without its trailing NUL, CR, LF and spaces.
  virtual Result<std::string> next() = 0;
};

using InstrumentsOpener =
    std::function<Result<std::unique_ptr<InstrumentsConnection>>(const Context&, device::Device&)>;
using SyslogRelayOpener = std::function<Result<std::unique_ptr<SyslogRelayReader>>(const Context&, device::Device&)>;
// Starts the app-name and icon prefetch of a device; returns at once.
using IconPrefetcher = std::function<void(const std::string& udid)>;

struct Neighbours {
  InstrumentsOpener open_instruments;
  SyslogRelayOpener open_syslog_relay;
  IconPrefetcher prefetch_icons;
};

// The least interfaces of two neighbours: the instruments connection (device
// information channel; its production opener is the device's instruments
// service) and the system log relay reader (the device client's). Tests
// install doubles through set_neighbours_ForTesting().
Neighbours production_neighbours();
// Installs the production icon prefetch (empty: back to doing nothing).
void set_icon_prefetcher(IconPrefetcher prefetch);
// The process-wide neighbours; tests replace them and restore with {}.
Neighbours neighbours();
void set_neighbours_ForTesting(std::optional<Neighbours> replacement);

}  // namespace tobrin::services::devices
