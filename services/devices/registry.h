// The device registry (a thin layer over the device manager that lists the
// attached devices with their lockdown properties, sorted for display) and
// the selection checks every device-facing bound method goes through:
// require_device, current_device (device_access.h opens the services).
//
// A registry is made anew for each call and holds no state of its own; every
// Device it returns is new and owned by the caller. The only shared state is
// the properties cache it is given (session.h). No store lock is held during
// device I/O. A per-device start lock keeps two callers from starting two
// tunnels for one device at once.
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

// The longest one device's reads for a list (its lockdown values, its
// session state) may take: a device that does not answer by then is listed
// without them, as not responding.
inline constexpr std::chrono::milliseconds kDefaultDeviceReadLimit{3000};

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
  DeviceRegistry(device::DeviceManager manager, std::shared_ptr<PropertiesCache> properties,
                 std::chrono::milliseconds read_limit = kDefaultDeviceReadLimit)
      : manager_(std::move(manager)), properties_(std::move(properties)), read_limit_(read_limit) {}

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

  template <class F>
  void for_each_device(const Context& ctx, std::size_t n, F&& read) const;

  device::DeviceManager manager_;
  std::shared_ptr<PropertiesCache> properties_;
  std::chrono::milliseconds read_limit_;
};

// The default usbmux address and the default pair-record folder.
Result<DeviceRegistry> new_device_registry(std::shared_ptr<PropertiesCache> properties,
                                           std::chrono::milliseconds read_limit = kDefaultDeviceReadLimit);

// The display order of the list: USB first, then the name lower-cased in
// natural order ("phone 2" before "phone 10"), then the UDID.
void sort_for_display(std::vector<device::DevicePtr>& devices);

// Both fail, before any device I/O, when the call came from a page that
// showed another device than the one selected (kErrSelectionChanged), so a
// device action never runs against a device the user did not see.
Result<void> require_device(const SelectionState& selection);
// A fresh Device of the selected device (carries no tunnel), read through `registry`.
Result<device::DevicePtr> current_device(const Context& ctx, const SelectionState& selection,
                                         const DeviceRegistry& registry);

}  // namespace tobrin::services::devices
