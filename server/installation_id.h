// The installation identifier: made once, kept in the state file, and derived
// from a fact of the machine where there is one, so a machine whose state
// folder was lost gets the same identifier back.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/machine.h"
#include "server/state_files.h"

namespace tobrin::server {

using FactSource = std::function<std::string()>;

// `stored` when it is not empty; else the first 32 hex digits of SHA-256
// over the derivation prefix and the first fact the sources give (machine
// identifier, then hardware address); else 16 random bytes in hex; "" when
// even the random source fails.
std::string new_installation_id(const std::string& stored, const FactSource& machine_identifier,
                                const FactSource& hardware_address);

// The first interface that is no loopback and has a hardware address, as
// "aa:bb:cc:dd:ee:ff"; "" when there is none.
std::string first_hardware_address(const std::vector<platform::NetworkInterface>& interfaces);
// The system's interfaces through first_hardware_address; "" when they cannot be listed.
std::string system_hardware_address();

// The file's content without white space around it; "" when it cannot be read.
std::string read_trimmed_file(const std::filesystem::path& path);

class InstallationIdentity {
 public:
  InstallationIdentity(StateFiles& files, FactSource machine_identifier, FactSource hardware_address)
      : files_(files), machine_identifier_(std::move(machine_identifier)), hardware_address_(std::move(hardware_address)) {}

  // Worked out on the first call (later callers wait for it), the same text
  // afterwards without touching any file.
  const std::string& id();

  // The stored identifier and whether it came from the state file (else
  // from the separate installation-id file).
  std::pair<std::string, bool> read_installation_id();
  // Into the state file; then the separate file goes, unless the write failed.
  void persist_installation_id(const std::string& id);

 private:
  StateFiles& files_;
  FactSource machine_identifier_;
  FactSource hardware_address_;
  std::once_flag once_;
  std::string id_;
};

}  // namespace tobrin::server
