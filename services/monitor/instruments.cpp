#include "services/monitor/instruments.h"

#include <mutex>

#include "services/devices/neighbours.h"

namespace tobrin::services::monitor {

namespace {
std::mutex g_mu;
std::optional<MonitorInstrumentsOpener> g_replacement;
}  // namespace

Result<std::unique_ptr<MonitorInstruments>> open_monitor_instruments(const Context& ctx, device::Device& d) {
  std::optional<MonitorInstrumentsOpener> opener;
  {
    std::lock_guard lock(g_mu);
    opener = g_replacement;
  }
  if (opener) return (*opener)(ctx, d);
  return fail(std::string(devices::kInstrumentsUnavailable));
}

void set_monitor_instruments_ForTesting(std::optional<MonitorInstrumentsOpener> opener) {
  std::lock_guard lock(g_mu);
  g_replacement = std::move(opener);
}

}  // namespace tobrin::services::monitor
