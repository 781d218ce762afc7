// The device registry (a thin layer over the device manager that lists the
// attached devices with their lockdown properties, sorted for display) and
// the access helpers every device-facing bound method goes through:
// require_device, current_device, with_default_timeout, ensure_tunnel,
// connect_with_retry, open_syslog_relay (instruments.h opens the instruments).
//
// A registry is made anew for each call and holds no state; every Device it
// returns is new and owned by the caller. The only shared state is that of
// session.h. No store lock is held during device I/O. A per-device start lock
// keeps two callers from starting two tunnels for one device at once.
//
// No device waits on another: a list reads its devices side by side, each
// under its own limit (device_read_limit) within the caller's, and a lookup
// of one device (get, get_by_id) reads that device alone.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/log.h"
#include "base/result.h"
#include "device/manager.h"
#include "services/devices/neighbours.h"
#include "services/devices/session.h"

namespace tobrin::services::devices {

// Fixed error texts (each holds a fragment the error mapper knows).
inline constexpr std::string_view kErrNoDeviceSelected = "no device selected";
// A call the page made for the device it showed, after the selection moved on.
inline constexpr std::string_view kErrSelectionChanged = "device selection changed";
inline constexpr std::string_view kErrNoDeviceWithId = "device not found: no attached device has the id ";
inline constexpr std::string_view kErrTunnelNoDevice = "no device selected for a tunnel";
inline constexpr std::string_view kInstrumentsLabel = "instruments";
inline constexpr std::string_view kSyslogLabel = "syslog";

using TunnelStarter = std::function<Result<device::TunnelPtr>(const Context&, const device::Device&)>;

// Time limits and the tunnel starter of the access helpers; tests shorten
// the limits and replace the starter.
struct AccessConfig {
  std::chrono::milliseconds tunnel_start_limit{15000};
  std::chrono::milliseconds default_limit{30000};
  // The longest one device's reads for a list (its lockdown values, its
  // session state) may take: a device that does not answer by then is
  // listed without them, as not responding.
  std::chrono::milliseconds device_read_limit{3000};
  TunnelStarter start_tunnel;  // empty: the device tunnel subsystem's
};
AccessConfig access_config();
void set_access_config_ForTesting(std::optional<AccessConfig> config);

// What a listed device lets this computer do, as its listing found it.
enum class DeviceState {
  kReady,         // answers and starts a session with our pair record
  kLocked,        // refuses the session until it is unlocked
  kUntrusted,     // not paired with this computer, or refuses our pairing
  kUnresponsive,  // does not answer its lockdown port within its limit
};
// "ready", "locked", "untrusted", "unresponsive" (the list entries' words).
std::string_view device_state_word(DeviceState state);
// The state a failed session start shows.
DeviceState session_failure_state(const Error& e);

struct ListedDevice {
  device::DevicePtr device;
  DeviceState state = DeviceState::kUnresponsive;
};

class DeviceRegistry {
 public:
  explicit DeviceRegistry(device::DeviceManager manager) : manager_(std::move(manager)) {}

  // Attached devices, properties from the cache (or lockdown), sorted.
  Result<std::vector<device::DevicePtr>> list(const Context& ctx) const;
  // The same, every device's properties read afresh from lockdown and its
  // state found by starting (and ending) a session.
  Result<std::vector<ListedDevice>> list_fresh(const Context& ctx) const;
  // One device of `udid`; device_id 0 = any connection (USB preferred).
  Result<device::DevicePtr> get(const Context& ctx, const std::string& udid, std::int64_t device_id) const;
  Result<device::DevicePtr> get_by_id(const Context& ctx, std::int64_t device_id) const;
  Result<void> delete_pair_record(const std::string& udid) const { return manager_.delete_pair_record(udid); }
  Result<std::unique_ptr<device::LockdownClient>> open_lockdown(const Context& ctx, const device::Device& d) const {
    return manager_.open_lockdown(ctx, d);
  }
  const device::DeviceManager& manager() const { return manager_; }

  // Fills the lockdown properties (name, type, versions) without a session
  // and caches them; failures leave the device and the cache unchanged.
  Result<void> read_lockdown_properties(const Context& ctx, device::Device& d) const;

 private:
  void entry_properties(const Context& ctx, device::Device& d) const;
  // Fresh properties, then a session started and ended, under one limit.
  DeviceState probe(const Context& ctx, device::Device& d) const;

  device::DeviceManager manager_;
};

// The default usbmux address and the default pair-record folder.
Result<DeviceRegistry> new_device_registry();

// The display order of the list: USB first, then the name lower-cased in
// natural order ("phone 2" before "phone 10"), then the UDID.
void sort_for_display(std::vector<device::DevicePtr>& devices);

// Both fail, before any device I/O, when the call came from a page that
// showed another device than the one selected (kErrSelectionChanged), so a
// device action never runs against a device the user did not see.
Result<void> require_device();
// A fresh Device of the selected device (carries no tunnel), through a
// registry of its own or through the call's `registry`.
Result<device::DevicePtr> current_device(const Context& ctx);
Result<device::DevicePtr> current_device(const Context& ctx, const DeviceRegistry& registry);
// The context itself when it has a deadline, else one bounded by the default limit.
Context with_default_timeout(const Context& ctx);
// Makes sure `d` carries a tunnel (cached, else newly started).
Result<void> ensure_tunnel(const Context& ctx, device::Device* d);

namespace detail {
Error tunnel_setup_error(std::string_view label, const std::string& udid, bool again, Error cause);
void log_cached_failure(std::string_view label, const std::string& udid, const Error& e);
bool tunnel_alive(const device::Device& d);
// Drops the device's tunnel from the cache (closing it) and from `d`.
void drop_tunnel(device::Device& d);
}  // namespace detail

// Opens a service client: plainly, then through the (cached) tunnel, then
// through a rebuilt tunnel. The first attempt's error is never returned.
// The tunnel is shared by every service of the device, so it is dropped and
// rebuilt only when it has failed itself; a service that cannot be opened
// through a live tunnel returns its own error and leaves the tunnel alone.
template <class T>
Result<T> connect_with_retry(const Context& ctx, device::Device& d, std::string_view label,
                             const std::function<Result<T>(const Context&, device::Device&)>& open) {
  auto first = open(ctx, d);
  if (first) return first;
  if (auto t = ensure_tunnel(ctx, &d); !t) return fail(detail::tunnel_setup_error(label, d.udid, false, t.error()));
  auto second = open(ctx, d);
  if (second || detail::tunnel_alive(d)) return second;
  detail::log_cached_failure(label, d.udid, second.error());
  detail::drop_tunnel(d);
  if (auto t = ensure_tunnel(ctx, &d); !t) return fail(detail::tunnel_setup_error(label, d.udid, true, t.error()));
  auto third = open(ctx, d);
  if (!third && !detail::tunnel_alive(d)) detail::drop_tunnel(d);
  return third;
}

// The syslog relay reader of `d`; the caller closes the reader itself.
Result<std::unique_ptr<SyslogRelayReader>> open_syslog_relay(const Context& ctx, device::Device& d);

// The hardware serial number into d.properties (for backups); silent.
void fill_serial_number(const Context& ctx, device::Device* d);

}  // namespace tobrin::services::devices
