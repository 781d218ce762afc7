#include "services/tools/instruments.h"

#include "services/devices/registry.h"

namespace tobrin::services::tools {

using device::instruments::InstrumentsConnection;

Result<std::unique_ptr<InstrumentsConnection>> open_tools_instruments(const Context& ctx, device::Device& d) {
  return devices::connect_with_retry<std::unique_ptr<InstrumentsConnection>>(
      devices::with_default_timeout(ctx), d, devices::kInstrumentsLabel,
      [](const Context& c, device::Device& dev) { return InstrumentsConnection::open(c, dev); });
}

}  // namespace tobrin::services::tools
