#include "services/devices/session.h"

#include <utility>

namespace tobrin::services::devices {

DeviceListEntry to_device_list_entry(const device::Device& d, std::string_view message_type) {
  DeviceListEntry e;
  e.DeviceID = d.device_id;
  e.MessageType = std::string(message_type);
  e.Properties.ConnectionType = d.properties.connection_type;
  e.Properties.DeviceID = d.device_id;
  e.Properties.SerialNumber = d.udid;
  e.Properties.DeviceName = d.properties.name.empty() ? d.udid : d.properties.name;
  e.Properties.DeviceVersion = d.properties.product_version;
  return e;
}

// ---- selection ----

ConstDevicePtr SelectionState::selected_device() const {
  std::shared_lock lock(mu_);
  return device_;
}

std::string SelectionState::Snapshot::udid() const {
  if (device && !device->udid.empty()) return device->udid;
  return entry ? entry->Properties.SerialNumber : std::string();
}

SelectionState::Snapshot SelectionState::snapshot() const {
  std::shared_lock lock(mu_);
  return {device_, entry_};
}

std::uint64_t SelectionState::bump_generation() {
  std::unique_lock lock(mu_);
  ++write_locks_;
  return ++generation_;
}

std::uint64_t SelectionState::generation() const {
  std::shared_lock lock(mu_);
  return generation_;
}

DeviceEntryPtr SelectionState::store(ConstDevicePtr device, std::uint64_t generation) {
  if (!device) return nullptr;
  auto entry = std::make_shared<const DeviceListEntry>(to_device_list_entry(*device));
  std::unique_lock lock(mu_);
  ++write_locks_;
  if (generation != generation_) return nullptr;
  device_ = std::move(device);
  entry_ = entry;
  return entry;
}

DeviceEntryPtr SelectionState::store_if_shown(ConstDevicePtr device, std::uint64_t generation,
                                              const std::string& shown) {
  if (!device) return nullptr;
  auto entry = std::make_shared<const DeviceListEntry>(to_device_list_entry(*device));
  std::unique_lock lock(mu_);
  ++write_locks_;
  if (generation != generation_ || Snapshot{device_, entry_}.udid() != shown) return nullptr;
  device_ = std::move(device);
  entry_ = entry;
  return entry;
}

void SelectionState::clear_if_detached(const std::string& udid) {
  if (udid.empty()) return;
  std::unique_lock lock(mu_);
  ++write_locks_;
  if (!entry_) return;
  if (Snapshot{device_, entry_}.udid() == udid) {
    device_.reset();
    entry_.reset();
  }
}

// ---- tunnels ----

device::TunnelPtr TunnelCache::get(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = tunnels_.find(udid);
  return it == tunnels_.end() ? nullptr : it->second;
}

void TunnelCache::put(const std::string& udid, device::TunnelPtr tunnel) {
  if (udid.empty() || !tunnel) return;
  device::TunnelPtr replaced;
  {
    std::lock_guard lock(mu_);
    device::TunnelPtr& slot = tunnels_[udid];
    if (slot != tunnel) replaced = std::exchange(slot, std::move(tunnel));
  }
  // Nobody else holds a replaced tunnel through the cache; it would stay open.
  if (replaced) replaced->close();
}

device::TunnelPtr TunnelCache::put_if_absent(const std::string& udid, device::TunnelPtr tunnel) {
  if (udid.empty() || !tunnel) return tunnel;
  std::lock_guard lock(mu_);
  auto [it, inserted] = tunnels_.try_emplace(udid, tunnel);
  return it->second;
}

void TunnelCache::drop(const std::string& udid) {
  if (udid.empty()) return;
  device::TunnelPtr removed;
  {
    std::lock_guard lock(mu_);
    auto it = tunnels_.find(udid);
    if (it == tunnels_.end()) return;
    removed = std::move(it->second);
    tunnels_.erase(it);
  }
  if (removed) removed->close();
}

bool TunnelCache::attach_cached(device::Device* device) const {
  if (device == nullptr) return false;
  if (device->tunnel()) return true;
  device::TunnelPtr t = get(device->udid);
  if (!t) return false;
  device->set_tunnel(std::move(t));
  return true;
}

std::shared_ptr<std::mutex> TunnelCache::start_lock(const std::string& udid) {
  std::lock_guard lock(start_mu_);
  auto& m = start_locks_[udid];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

// ---- properties ----

std::optional<device::DeviceProperties> PropertiesCache::get(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = props_.find(udid);
  if (it == props_.end()) return std::nullopt;
  return it->second;
}

void PropertiesCache::put(const std::string& udid, const device::DeviceProperties& properties) {
  if (udid.empty()) return;
  std::lock_guard lock(mu_);
  props_[udid] = properties;
}

void PropertiesCache::forget(const std::string& udid) {
  if (udid.empty()) return;
  std::lock_guard lock(mu_);
  props_.erase(udid);
}

}  // namespace tobrin::services::devices
