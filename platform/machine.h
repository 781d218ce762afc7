// Facts about this machine that identify it across reinstalls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace tobrin::platform {

struct NetworkInterface {
  std::string name;
  bool loopback = false;
  std::vector<std::uint8_t> hardware_address;  // empty when the interface has none
};

// Every interface in the order the kernel lists them (by index), up or not.
Result<std::vector<NetworkInterface>> network_interfaces();

// The per-machine identifier the operating system keeps for installations.
// On Windows that is a registry value (read-only, 64-bit view); this build
// has no such store and answers "", so callers fall back to other facts.
std::string machine_identifier();

}  // namespace tobrin::platform
