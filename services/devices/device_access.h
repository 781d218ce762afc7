// How the services reach a device beyond the selection: the time limits (the
// AFC exchange bound among them), the tunnel starter, the instruments and
// syslog relay openers and the icon prefetch a selection starts. app/ builds
// one and hands it to each service; a test builds its own (a short limit, a
// double) instead of changing what the rest of the process sees.
//
// It also holds the program run's stores (session.h): the selection and the
// tunnel and property caches, each behind its own lock. Everything else is
// immutable once built, so one object is shared by every service and
// background task (through DeviceAccessPtr); the page's events and every
// call read the same selection because they share this object.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "device/instruments/connection.h"
#include "device/manager.h"
#include "device/services/afc_client.h"
#include "services/devices/exchange_bound_stream.h"
#include "services/devices/instruments.h"
#include "services/devices/neighbours.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"

namespace tobrin::services::devices {

using TunnelStarter = std::function<Result<device::TunnelPtr>(const Context&, const device::Device&)>;

namespace detail {
Error tunnel_setup_error(std::string_view label, const std::string& udid, bool again, Error cause);
void log_cached_failure(std::string_view label, const std::string& udid, const Error& e);
bool tunnel_alive(const device::Device& d);
}  // namespace detail


struct AccessConfig {
  std::chrono::milliseconds tunnel_start_limit{15000};
  std::chrono::milliseconds default_limit{30000};
  // The longest one device's reads for a list may take (registry.h).
  std::chrono::milliseconds device_read_limit{kDefaultDeviceReadLimit};
  TunnelStarter start_tunnel;  // empty: the device tunnel subsystem's
  // The longest one AFC exchange may take (exchange_bound_stream.h).
  Clock::duration afc_exchange_limit{kExchangeLimit};
};

// Each empty member means the device's own (no prefetch for the icons).
struct DeviceOpeners {
  InstrumentsOpener instruments;
  SyslogRelayOpener syslog_relay;
  IconPrefetcher prefetch_icons;
};

class DeviceAccess {
 public:
  // Fresh (empty) stores when `stores` is null.
  explicit DeviceAccess(AccessConfig config = {}, DeviceOpeners openers = {}, DeviceStoresPtr stores = nullptr);

  const AccessConfig& config() const { return config_; }
  // The stores, for another access object of the same program run.
  const DeviceStoresPtr& stores() const { return stores_; }
  SelectionState& selection() const { return stores_->selection; }
  TunnelCache& tunnels() const { return stores_->tunnels; }
  PropertiesCache& properties() const { return stores_->properties; }
  // A registry on the default usbmux address and pair-record folder.
  Result<DeviceRegistry> registry() const;
  // registry.h's selection checks on this object's selection; current_device
  // reads through a registry of its own or through the call's `registry`.
  Result<void> require_device() const { return devices::require_device(selection()); }
  Result<device::DevicePtr> current_device(const Context& ctx) const;
  Result<device::DevicePtr> current_device(const Context& ctx, const DeviceRegistry& registry) const {
    return devices::current_device(ctx, selection(), registry);
  }
  // The hardware serial number into d.properties (for backups); silent.
  void fill_serial_number(const Context& ctx, device::Device* d) const;
  // The context itself when it has a deadline, else one bounded by the default limit.
  Context with_default_timeout(const Context& ctx) const;
  // Makes sure `d` carries a tunnel (cached, else newly started).
  Result<void> ensure_tunnel(const Context& ctx, device::Device* d) const;

  // Opens a service client: plainly, then through the (cached) tunnel, then
  // through a rebuilt tunnel. The first attempt's error is never returned.
  // The tunnel is shared by every service of the device, so it is dropped and
  // rebuilt only when it has failed itself; a service that cannot be opened
  // through a live tunnel returns its own error and leaves the tunnel alone.
  template <class T>
  Result<T> connect_with_retry(const Context& ctx, device::Device& d, std::string_view label,
                               const std::function<Result<T>(const Context&, device::Device&)>& open) const {
    auto first = open(ctx, d);
    if (first) return first;
    if (auto t = ensure_tunnel(ctx, &d); !t) return fail(detail::tunnel_setup_error(label, d.udid, false, t.error()));
    auto second = open(ctx, d);
    if (second || detail::tunnel_alive(d)) return second;
    detail::log_cached_failure(label, d.udid, second.error());
    drop_tunnel(d);
    if (auto t = ensure_tunnel(ctx, &d); !t) return fail(detail::tunnel_setup_error(label, d.udid, true, t.error()));
    auto third = open(ctx, d);
    if (!third && !detail::tunnel_alive(d)) drop_tunnel(d);
    return third;
  }

  // The instruments calls of `d` (bounded by the default limit when `ctx`
  // has none); the caller closes them.
  Result<std::unique_ptr<Instruments>> open_instruments(const Context& ctx, device::Device& d) const;
  // The raw instruments connection, for callers that use its other channels.
  Result<std::unique_ptr<device::instruments::InstrumentsConnection>> open_instruments_connection(
      const Context& ctx, device::Device& d) const;
  // An AFC client on `service` of `device`, each exchange bounded by the
  // configured limit; the crash-report copy share is one such service.
  Result<std::unique_ptr<device::services::AfcClient>> open_bounded_afc(const Context& ctx,
                                                                        const device::Device* device,
                                                                        std::string_view service) const;
  Result<std::unique_ptr<device::services::AfcClient>> dial_crash_report_afc(const Context& ctx,
                                                                           const device::Device& d) const;
  // The syslog relay reader of `d`; the caller closes the reader itself.
  Result<std::unique_ptr<SyslogRelayReader>> open_syslog_relay(const Context& ctx, device::Device& d) const;
  // Starts the app-name and icon prefetch of a device; returns at once.
  void prefetch_icons(const std::string& udid) const;
  // Drops the device's tunnel from the cache (closing it) and from `d`.
  void drop_tunnel(device::Device& d) const;

 private:
  AccessConfig config_;
  DeviceOpeners openers_;
  DeviceStoresPtr stores_;
};

using DeviceAccessPtr = std::shared_ptr<const DeviceAccess>;

}  // namespace tobrin::services::devices
