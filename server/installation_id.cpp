#include "server/installation_id.h"

#include <openssl/sha.h>

#include "base/file_util.h"
#include "base/random.h"
#include "base/strings.h"
#include "server/words.h"

namespace tobrin::server {

namespace fs = std::filesystem;

std::string new_installation_id(const std::string& stored, const FactSource& machine_identifier,
                                const FactSource& hardware_address) {
  if (!stored.empty()) return stored;
  std::string fact = machine_identifier();
  if (fact.empty()) fact = hardware_address();
  if (!fact.empty()) {
    std::string input = std::string(words::kInstallationIdPrefix) + fact;
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), digest);
    return hex_lower(ByteView(digest, 16));
  }
  auto random = random_hex(16);
  return random ? *random : std::string();
}

std::string first_hardware_address(const std::vector<platform::NetworkInterface>& interfaces) {
  for (const auto& nic : interfaces) {
    if (nic.loopback || nic.hardware_address.empty()) continue;
    std::string hex = hex_lower(nic.hardware_address);
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      if (i > 0) out += ':';
      out.append(hex, i, 2);
    }
    return out;
  }
  return "";
}

std::string system_hardware_address() {
  auto list = platform::network_interfaces();
  return list ? first_hardware_address(*list) : std::string();
}

std::string read_trimmed_file(const fs::path& path) {
  auto text = read_file(path);
  return text ? std::string(trim(*text)) : std::string();
}

const std::string& InstallationIdentity::id() {
  std::call_once(once_, [this] {
    auto [stored, from_state_file] = read_installation_id();
    id_ = new_installation_id(stored, machine_identifier_, hardware_address_);
    if (id_.empty()) return;
    // An identifier that came from the state file is never written again.
    if (id_ != stored || !from_state_file) persist_installation_id(id_);
  });
  return id_;
}

std::pair<std::string, bool> InstallationIdentity::read_installation_id() {
  std::string device;
  {
    std::lock_guard lock(files_.state_file_lock());
    device = files_.read_state_file().device;
  }
  if (!device.empty()) return {device, true};
  return {read_trimmed_file(files_.file(words::kInstallationIdFile)), false};
}

void InstallationIdentity::persist_installation_id(const std::string& id) {
  auto written = files_.update_state_file([&](CachedConfig& c) { c.device = id; });
  if (!written) return;  // the separate file keeps the identifier for the next start
  std::error_code ec;
  fs::remove(files_.file(words::kInstallationIdFile), ec);
}

}  // namespace tobrin::server
