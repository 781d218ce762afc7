#include "services/devices/neighbours.h"

#include "device/services/syslog_relay.h"

namespace tobrin::services::devices {
namespace {

class RelayReader final : public SyslogRelayReader {
 public:
  explicit RelayReader(std::unique_ptr<device::services::SyslogRelayReader> r) : r_(std::move(r)) {}
  void close() override { r_->close(); }
  Result<std::string> next() override { return r_->next(); }

 private:
  std::unique_ptr<device::services::SyslogRelayReader> r_;
};

}  // namespace

Result<std::unique_ptr<SyslogRelayReader>> open_device_syslog_relay(const Context& ctx, device::Device& d) {
  auto r = TRY(device::services::SyslogRelayReader::open(ctx, &d));
  return std::unique_ptr<SyslogRelayReader>(std::make_unique<RelayReader>(std::move(r)));
}

}  // namespace tobrin::services::devices
