// Scenarios: the devices a simulator starts with, and a timeline of attach
// and detach events, from a small YAML file:
//
//   devices:
//     - udid: 00008110-000A1C2E3F40801E
//       connection: USB            # or Network
//       device_id: 3               # optional
//       attached: true             # present at start (default true)
//       paired: true               # the daemon holds a record (default true)
//       password_protected: false
//       tls_max: "1.2"             # optional
//       lockdown_fault: silent     # optional: silent | close | refused | bad_device
//       values:                    # lockdown values by domain; "" = none
//         "": {DeviceName: My iPhone, ProductVersion: "16.5"}
//         com.apple.mobile.battery: {BatteryCurrentCapacity: 80}
//       session_only: [SerialNumber]  # domain-less keys given only in a session
//       services:                  # optional; default: every registered service
//         com.apple.afc: {}
//   timeline:
//     - {at_ms: 500, detach: 00008110-000A1C2E3F40801E}
//     - {at_ms: 900, attach: 00008110-000A1C2E3F40801E}
//
// Plain scalars become integers, reals or booleans where they read as such;
// quoted scalars stay text; !!binary scalars become data.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "testing/devsim/device.h"

namespace tobrin::devsim {

struct TimelineEvent {
  int at_ms = 0;
  bool attach = false;  // false: detach
  std::string udid;
};

struct Scenario {
  std::vector<SimDeviceConfig> devices;
  std::vector<TimelineEvent> timeline;
};

Result<Scenario> parse_scenario(const std::string& yaml_text);
Result<Scenario> load_scenario(const std::string& path);
// One paired USB iPhone with the values a device information sheet reads.
Scenario default_scenario();
// Converts a YAML node to a plist value by the rules above.
Result<plist::Value> yaml_to_plist(const YAML::Node& node);

}  // namespace tobrin::devsim
