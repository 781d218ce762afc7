#include "services/devices/device_access.h"

#include <map>
#include <mutex>

#include "base/log.h"
#include "device/services/afc_words.h"
#include "device/tunnel/tunnel.h"
#include "services/devices/afc_shares.h"
#include "services/devices/session.h"

namespace tobrin::services::devices {
namespace {

namespace ins = device::instruments;

// One lock per UDID while its tunnel is being started: the tunnel cache is
// the process's, so two access objects must not start two tunnels either.
std::mutex g_start_mu;
std::map<std::string, std::shared_ptr<std::mutex>> g_start_locks;

std::shared_ptr<std::mutex> start_lock(const std::string& udid) {
  std::lock_guard lock(g_start_mu);
  auto& m = g_start_locks[udid];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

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

void drop_tunnel(device::Device& d) {
  tunnel_cache().drop(d.udid);
  d.set_tunnel(nullptr);
}

}  // namespace detail

DeviceAccess::DeviceAccess(AccessConfig config, DeviceOpeners openers)
    : config_(std::move(config)), openers_(std::move(openers)) {
  if (!config_.start_tunnel) config_.start_tunnel = default_starter();
  if (!openers_.syslog_relay) openers_.syslog_relay = open_device_syslog_relay;
}

Result<DeviceRegistry> DeviceAccess::registry() const { return new_device_registry(config_.device_read_limit); }

Context DeviceAccess::with_default_timeout(const Context& ctx) const {
  if (ctx.has_deadline()) return ctx;
  return ctx.with_timeout(config_.default_limit);
}

Result<void> DeviceAccess::ensure_tunnel(const Context& ctx, device::Device* d) const {
  if (d == nullptr) return fail(std::string(kErrTunnelNoDevice));
  if (tunnel_cache().attach_cached(d)) return {};
  // One start per device at a time; a second caller finds the first one's tunnel.
  auto lock_of = start_lock(d->udid);
  std::lock_guard start(*lock_of);
  if (tunnel_cache().attach_cached(d)) return {};
  CancelScope scope(ctx.with_timeout(config_.tunnel_start_limit));
  auto t = config_.start_tunnel(scope.context(), *d);
  scope.cancel();
  if (!t) {
    log::debug("device tunnel could not be started", {{"udid", d->udid}, {"err", t.error().text()}});
    return fail(std::move(t).error());
  }
  log::info("device tunnel started", {{"udid", d->udid}});
  device::TunnelPtr kept = tunnel_cache().put_if_absent(d->udid, *t);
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
  if (openers_.prefetch_icons) openers_.prefetch_icons(udid);
}

}  // namespace tobrin::services::devices
