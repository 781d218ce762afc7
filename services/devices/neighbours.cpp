#include "services/devices/neighbours.h"

#include <mutex>
#include <optional>

namespace tobrin::services::devices {
namespace {

std::mutex g_mu;
std::optional<Neighbours> g_override;

}  // namespace

Neighbours production_neighbours() {
  Neighbours n;
  n.open_instruments = [](const Context&, device::Device&) -> Result<std::unique_ptr<InstrumentsConnection>> {
    return fail(std::string(kInstrumentsUnavailable), ErrorKind::kUnsupported);
  };
  n.open_syslog_relay = [](const Context&, device::Device&) -> Result<std::unique_ptr<SyslogRelayReader>> {
    return fail(std::string(kSyslogUnavailable), ErrorKind::kUnsupported);
  };
  n.prefetch_icons = [](const std::string&) {};
  return n;
}

Neighbours neighbours() {
  std::lock_guard lock(g_mu);
  return g_override ? *g_override : production_neighbours();
}

void set_neighbours_ForTesting(std::optional<Neighbours> replacement) {
  std::lock_guard lock(g_mu);
  g_override = std::move(replacement);
}

}  // namespace tobrin::services::devices
