#include "services/devices/device_access.h"

#include "base/log.h"
#include "device/services/afc_words.h"
#include "device/tunnel/tunnel.h"
#include "services/devices/afc_shares.h"
#include "services/devices/session.h"

namespace tobrin::services::devices {
namespace {

namespace ins = device::instruments;

TunnelStarter default_starter() {
  return [](const Context& ctx, const device::Device& d) -> Result<device::TunnelPtr> {
    auto t = TRY(device::tunnel::start_tunnel(ctx, d));
    return device::TunnelPtr(std::move(t));
  };
}

}  // namespace

namespace detail {

Error tunnel_setup_error(std::string_view label, const std::string& udid, bool again, Error cause) {
  std::string text = again ? "tunnel handshake failed again: cannot reopen the " : "tunnel handshake failed: cannot open the ";
  text += std::string(label) + " service of " + udid;
  return Error::wrap(std::move(text), std::move(cause));
}

void log_cached_failure(std::string_view label, const std::string& udid, const Error& e) {
  log::warn("cached " + std::string(label) + " tunnel failed, rebuilding it", {{"udid", udid}, {"error", e.text()}});
}

bool tunnel_alive(const device::Device& d) {
  device::TunnelPtr t = d.tunnel();
  return t && t->alive();
}

}  // namespace detail

DeviceAccess::DeviceAccess(AccessConfig config, DeviceOpeners openers, DeviceStoresPtr stores)
    : config_(std::move(config)), openers_(std::move(openers)), stores_(std::move(stores)) {
  if (!config_.start_tunnel) config_.start_tunnel = default_starter();
  if (!openers_.syslog_relay) openers_.syslog_relay = open_device_syslog_relay;
  if (!stores_) stores_ = std::make_shared<DeviceStores>();
}

void DeviceAccess::drop_tunnel(device::Device& d) const {
  tunnels().drop(d.udid);
  d.set_tunnel(nullptr);
}

Result<DeviceRegistry> DeviceAccess::registry() const {
  // The registry shares the stores, not a copy of their properties.
  return new_device_registry(std::shared_ptr<PropertiesCache>(stores_, &stores_->properties),
                             config_.device_read_limit);
}

Result<device::DevicePtr> DeviceAccess::current_device(const Context& ctx) const {
  auto reg = TRY(registry());
  return current_device(ctx, reg);
}

void DeviceAccess::fill_serial_number(const Context& ctx, device::Device* d) const {
  if (d == nullptr || !d->properties.serial_number.empty()) return;
  auto reg = registry();
  if (!reg) return;
  reg->manager().fill_serial_number(ctx, *d);
}

Context DeviceAccess::with_default_timeout(const Context& ctx) const {
  if (ctx.has_deadline()) return ctx;
  return ctx.with_timeout(config_.default_limit);
}

Result<void> DeviceAccess::ensure_tunnel(const Context& ctx, device::Device* d) const {
  if (d == nullptr) return fail(std::string(kErrTunnelNoDevice));
  if (tunnels().attach_cached(d)) return {};
  // One start per device at a time; a second caller finds the first one's tunnel.
  auto lock_of = tunnels().start_lock(d->udid);
  std::lock_guard start(*lock_of);
  if (tunnels().attach_cached(d)) return {};
  CancelScope scope(ctx.with_timeout(config_.tunnel_start_limit));
  auto t = config_.start_tunnel(scope.context(), *d);
  scope.cancel();
  if (!t) {
    log::debug("device tunnel could not be started", {{"udid", d->udid}, {"err", t.error().text()}});
    return fail(std::move(t).error());
  }
  log::info("device tunnel started", {{"udid", d->udid}});
  device::TunnelPtr kept = tunnels().put_if_absent(d->udid, *t);
  if (kept != *t) (*t)->close();
  d->set_tunnel(kept);
  return {};
}

Result<std::unique_ptr<Instruments>> DeviceAccess::open_instruments(const Context& ctx, device::Device& d) const {
  if (openers_.instruments) return openers_.instruments(ctx, d);
  return connect_with_retry<std::unique_ptr<Instruments>>(with_default_timeout(ctx), d, kInstrumentsLabel,
                                                          open_device_instruments);
}

Result<std::unique_ptr<ins::InstrumentsConnection>> DeviceAccess::open_instruments_connection(const Context& ctx,
                                                                                              device::Device& d) const {
  return connect_with_retry<std::unique_ptr<ins::InstrumentsConnection>>(
      with_default_timeout(ctx), d, kInstrumentsLabel,
      [](const Context& c, device::Device& dev) { return ins::InstrumentsConnection::open(c, dev); });
}

Result<std::unique_ptr<SyslogRelayReader>> DeviceAccess::open_syslog_relay(const Context& ctx, device::Device& d) const {
  return connect_with_retry<std::unique_ptr<SyslogRelayReader>>(with_default_timeout(ctx), d, kSyslogLabel,
                                                                openers_.syslog_relay);
}

Result<std::unique_ptr<device::services::AfcClient>> DeviceAccess::open_bounded_afc(const Context& ctx,
                                                                                  const device::Device* device,
                                                                                  std::string_view service) const {
  return devices::open_bounded_afc(ctx, device, service, config_.afc_exchange_limit);
}

Result<std::unique_ptr<device::services::AfcClient>> DeviceAccess::dial_crash_report_afc(const Context& ctx,
                                                                                       const device::Device& d) const {
  return open_bounded_afc(ctx, &d, device::services::afc::kCrashReportCopyServiceName);
}

void DeviceAccess::prefetch_icons(const std::string& udid) const {
  if (openers_.prefetch_icons) openers_.prefetch_icons(*this, udid);
}

}  // namespace tobrin::services::devices
