#include "services/devices/registry.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "base/call_scope.h"
#include "base/parallel.h"
#include "base/strings.h"
#include "device/lockdown.h"
#include "device/lockdown_protocol.h"
#include "device/pair_record.h"
#include "device/service_conn.h"
#include "device/usbmux_protocol.h"
#include "plist/record.h"

namespace tobrin::services::devices {
namespace {

struct LockdownProperties {
  std::string device_name;
  std::string product_type;
  std::string product_version;
  std::string build_version;
  static constexpr auto plist_fields() {
    return std::tuple{plist::field(device::lockdown::kKeyDeviceName, &LockdownProperties::device_name),
                      plist::field(device::lockdown::kKeyProductType, &LockdownProperties::product_type),
                      plist::field(device::lockdown::kKeyProductVersion, &LockdownProperties::product_version),
                      plist::field(device::lockdown::kKeyBuildVersion, &LockdownProperties::build_version)};
  }
};

// Unicode simple lower case, code point by code point (names are sorted as
// the user reads them, not by ASCII rules); bytes that are not UTF-8 are
// kept as they are.
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t n = static_cast<std::int32_t>(s.size());
  for (std::int32_t i = 0; i < n;) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    c = u_tolower(c);
    std::uint8_t buf[4];
    std::int32_t len = 0;
    [[maybe_unused]] UBool err = false;
    U8_APPEND(buf, len, 4, c, err);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

std::string display_key(const device::Device& d) { return unicode_lower(d.properties.name.empty() ? d.udid : d.properties.name); }

bool display_before(const device::Device& a, const device::Device& b) {
  bool ua = a.properties.connection_type == device::usbmux::kConnectionUSB;
  bool ub = b.properties.connection_type == device::usbmux::kConnectionUSB;
  if (ua != ub) return ua;
  std::string ka = display_key(a), kb = display_key(b);
  if (ka != kb) return natural_less(ka, kb);
  return a.udid < b.udid;
}

// Devices of one list are read side by side, a thread each up to this many.
constexpr std::size_t kMaxDeviceReaders = 64;

}  // namespace

// ---- registry ----

// read(i, context of device i): each device's reads under its own limit.
template <class F>
void DeviceRegistry::for_each_device(const Context& ctx, std::size_t n, F&& read) const {
  for_each_blocking(n, kMaxDeviceReaders, [&](std::size_t i) { read(i, ctx.with_timeout(read_limit_)); });
}

Result<DeviceRegistry> new_device_registry(std::shared_ptr<PropertiesCache> properties,
                                           std::chrono::milliseconds read_limit) {
  auto store = TRY(device::PairRecordDir::open(""));
  device::DeviceManagerOptions o;
  o.pair_records = std::shared_ptr<device::PairRecordStore>(std::move(store));
  return DeviceRegistry(device::DeviceManager(std::move(o)), std::move(properties), read_limit);
}

std::string_view device_state_word(DeviceState state) {
  switch (state) {
    case DeviceState::kReady: return "ready";
    case DeviceState::kLocked: return "locked";
    case DeviceState::kUntrusted: return "untrusted";
    case DeviceState::kUnresponsive: return "unresponsive";
  }
  return "unresponsive";
}

DeviceState session_failure_state(const Error& e) {
  if (const std::string* text = device::lockdown_error_text(e)) {
    return *text == device::lockdown::kErrPasswordProtected ? DeviceState::kLocked : DeviceState::kUntrusted;
  }
  if (e.is(device::kErrPairRecordNotFound) || e.is(device::kErrNoPairRecord)) return DeviceState::kUntrusted;
  switch (e.root_kind()) {
    case ErrorKind::kTimeout:
    case ErrorKind::kCancelled:
    case ErrorKind::kEndOfStream:
    case ErrorKind::kUnexpectedEnd:
    case ErrorKind::kRefused:
    case ErrorKind::kIo:
      return DeviceState::kUnresponsive;
    default:
      // It answered but does not let us in: a handshake our pair record
      // fails, a refusal in words we do not know.
      return DeviceState::kUntrusted;
  }
}

void sort_for_display(std::vector<device::DevicePtr>& devices) {
  std::stable_sort(devices.begin(), devices.end(),
                   [](const device::DevicePtr& a, const device::DevicePtr& b) { return display_before(*a, *b); });
}

Result<void> DeviceRegistry::read_lockdown_properties(const Context& ctx, device::Device& d) const {
  device::StreamPtr raw = TRY(manager_.open_tcp(ctx, d, device::lockdown::kPort));
  device::LockdownClient client(device::new_service_conn(std::move(raw)));
  client.bind(ctx.has_deadline() ? ctx : ctx.with_timeout(std::chrono::seconds(10)));
  LockdownProperties v;
  auto got = client.get_value("", "", v);
  client.close();
  if (!got) return fail(std::move(got).error());
  d.properties.name = v.device_name;
  d.properties.product_type = v.product_type;
  d.properties.product_version = v.product_version;
  d.properties.build_version = v.build_version;
  properties_->put(d.udid, d.properties);
  return {};
}

void DeviceRegistry::entry_properties(const Context& ctx, device::Device& d) const {
  if (auto cached = properties_->get(d.udid)) {
    std::string own = d.properties.connection_type;
    d.properties = *cached;
    if (!own.empty()) d.properties.connection_type = own;
    return;
  }
  (void)read_lockdown_properties(ctx, d);  // a device that does not answer is listed without them
}

DeviceState DeviceRegistry::probe(const Context& ctx, device::Device& d) const {
  if (!read_lockdown_properties(ctx, d)) return DeviceState::kUnresponsive;  // the reason is the state
  auto session = manager_.open_lockdown(ctx, d);
  if (!session) return session_failure_state(session.error());
  (*session)->close();
  return DeviceState::kReady;
}

Result<std::vector<device::DevicePtr>> DeviceRegistry::list(const Context& ctx) const {
  auto devices = TRY(manager_.list());
  for_each_device(ctx, devices.size(), [&](std::size_t i, const Context& own) { entry_properties(own, *devices[i]); });
  sort_for_display(devices);
  return devices;
}

Result<std::vector<ListedDevice>> DeviceRegistry::list_fresh(const Context& ctx) const {
  auto devices = TRY(manager_.list());
  std::vector<ListedDevice> out(devices.size());
  for_each_device(ctx, devices.size(),
                  [&](std::size_t i, const Context& own) { out[i] = {devices[i], probe(own, *devices[i])}; });
  std::stable_sort(out.begin(), out.end(),
                   [](const ListedDevice& a, const ListedDevice& b) { return display_before(*a.device, *b.device); });
  return out;
}

Result<device::DevicePtr> DeviceRegistry::get(const Context& ctx, const std::string& udid,
                                              std::int64_t device_id) const {
  if (!udid.empty()) {
    if (auto all = manager_.list()) {
      device::DevicePtr kept;
      for (auto& d : *all) {
        if (d->udid != udid) continue;
        if (device_id != 0 && d->device_id == device_id) {
          kept = d;
          break;
        }
        if (!kept || (d->properties.connection_type == device::usbmux::kConnectionUSB &&
                      kept->properties.connection_type != device::usbmux::kConnectionUSB)) {
          kept = d;
        }
      }
      if (kept) {
        entry_properties(ctx, *kept);
        return kept;
      }
    }
  }
  auto d = TRY(manager_.get_with_connection(ctx, udid, ""));
  entry_properties(ctx, *d);
  return d;
}

Result<device::DevicePtr> DeviceRegistry::get_by_id(const Context& ctx, std::int64_t device_id) const {
  // Only the device asked for is read: another may never answer.
  auto devices = TRY(manager_.list());
  for (auto& d : devices) {
    if (d->device_id != device_id) continue;
    entry_properties(ctx, *d);
    return d;
  }
  return fail(std::string(kErrNoDeviceWithId) + std::to_string(device_id), ErrorKind::kNotFound);
}

// ---- access helpers ----

namespace {

// The page said which device it showed: the selection must still be that one.
Result<void> check_shown(const SelectionState::Snapshot& snap) {
  const std::optional<std::string>& shown = current_call().shown_device;
  std::string selected = snap.udid();
  if (!shown || *shown == selected) return {};
  return fail(std::string(kErrSelectionChanged) + ": the page shows " + (shown->empty() ? "no device" : *shown) +
              ", the selected device is " + selected);
}

struct SelectedIdentity {
  std::string udid;
  std::int64_t device_id = 0;
};

Result<SelectedIdentity> selected_identity(const SelectionState& selection) {
  auto snap = selection.snapshot();
  SelectedIdentity out;
  if (snap.device && !snap.device->udid.empty()) {
    out = {snap.device->udid, snap.device->device_id};
  } else if (snap.entry) {
    out = {snap.entry->Properties.SerialNumber, snap.entry->DeviceID};
  }
  if (out.udid.empty()) return fail(std::string(kErrNoDeviceSelected), ErrorKind::kNotFound);
  TRY(check_shown(snap));
  return out;
}

}  // namespace

Result<void> require_device(const SelectionState& selection) {
  auto snap = selection.snapshot();
  if (!snap.device) return fail(std::string(kErrNoDeviceSelected), ErrorKind::kNotFound);
  return check_shown(snap);
}

Result<device::DevicePtr> current_device(const Context& ctx, const SelectionState& selection,
                                         const DeviceRegistry& registry) {
  SelectedIdentity selected = TRY(selected_identity(selection));
  return registry.get(ctx, selected.udid, selected.device_id);
}

}  // namespace tobrin::services::devices
