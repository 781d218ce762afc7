#include "services/devices/neighbours.h"

#include <mutex>
#include <optional>

#include "device/services/syslog_relay.h"

namespace tobrin::services::devices {
namespace {

std::mutex g_mu;
std::optional<Neighbours> g_override;
IconPrefetcher g_prefetcher;  // guarded by g_mu

class RelayReader final : public SyslogRelayReader {
 public:
  explicit RelayReader(std::unique_ptr<device::services::SyslogRelayReader> r) : r_(std::move(r)) {}
  void close() override { r_->close(); }
  Result<std::string> next() override { return r_->next(); }

 private:
  std::unique_ptr<device::services::SyslogRelayReader> r_;
};

}  // namespace

Neighbours production_neighbours() {
  Neighbours n;
  n.open_syslog_relay = [](const Context& ctx, device::Device& d) -> Result<std::unique_ptr<SyslogRelayReader>> {
    auto r = TRY(device::services::SyslogRelayReader::open(ctx, &d));
    return std::unique_ptr<SyslogRelayReader>(std::make_unique<RelayReader>(std::move(r)));
  };
  n.prefetch_icons = [](const std::string&) {};
  return n;
}

Neighbours neighbours() {
  std::lock_guard lock(g_mu);
  if (g_override) return *g_override;
  Neighbours n = production_neighbours();
  if (g_prefetcher) n.prefetch_icons = g_prefetcher;
  return n;
}

void set_icon_prefetcher(IconPrefetcher prefetch) {
  std::lock_guard lock(g_mu);
  g_prefetcher = std::move(prefetch);
}

void set_neighbours_ForTesting(std::optional<Neighbours> replacement) {
  std::lock_guard lock(g_mu);
  g_override = std::move(replacement);
}

}  // namespace tobrin::services::devices
