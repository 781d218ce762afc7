// What the back end remembers about devices between two calls of the user
// interface: the selection (with its generation counter), the open tunnel of
// each device and its lockdown properties. Three stores, each behind its own
// lock; no operation holds two locks, none holds one during device I/O or
// while a tunnel is closed. One DeviceStores lives per program run (app/
// builds it into the device-access object), so every window and call sees
// the same selection; a test builds its own.
//
// Stored devices and entries are never changed after being stored, so a
// reader may keep what it copied out after the lock is released.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "device/manager.h"
#include "device/tunnel.h"

namespace tobrin::services::devices {

// The fixed MessageType of every list entry (the user interface ignores it).
inline constexpr std::string_view kListEntryMessageType = "Device";

struct DeviceListProperties {
  std::string ConnectionType;
  std::int64_t DeviceID = 0;
  std::string SerialNumber;  // the UDID
  std::string DeviceName;    // the UDID when the name is empty
  std::string DeviceVersion;
  // Known only to the device list, and written only when known: the model's
  // name (else its product type) and the device's state word (registry.h).
  std::string DeviceModel;
  std::string DeviceState;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ConnectionType", &DeviceListProperties::ConnectionType),
                    json_field("DeviceID", &DeviceListProperties::DeviceID),
                    json_field("SerialNumber", &DeviceListProperties::SerialNumber),
                    json_field("DeviceName", &DeviceListProperties::DeviceName),
                    json_field("DeviceVersion", &DeviceListProperties::DeviceVersion),
                    json_field("DeviceModel", &DeviceListProperties::DeviceModel, kJsonOmitEmpty),
                    json_field("DeviceState", &DeviceListProperties::DeviceState, kJsonOmitEmpty)};
  }
};

struct DeviceListEntry {
  std::int64_t DeviceID = 0;
  std::string MessageType;
  DeviceListProperties Properties;

  static constexpr auto json_fields() {
    return std::tuple{json_field("DeviceID", &DeviceListEntry::DeviceID),
                      json_field("MessageType", &DeviceListEntry::MessageType),
                      json_field("Properties", &DeviceListEntry::Properties)};
  }
  nlohmann::ordered_json to_json() const { return to_json_record(*this); }
};

// Builds the entry from a device; reads nothing else, cannot fail.
DeviceListEntry to_device_list_entry(const device::Device& device,
                                     std::string_view message_type = kListEntryMessageType);

using DeviceEntryPtr = std::shared_ptr<const DeviceListEntry>;
using ConstDevicePtr = std::shared_ptr<const device::Device>;

class SelectionState {
 public:
  struct Snapshot {
    ConstDevicePtr device;
    DeviceEntryPtr entry;
    // The UDID the selection belongs to: the device's, else the entry's
    // SerialNumber; "" when nothing is selected.
    std::string udid() const;
  };

  ConstDevicePtr selected_device() const;
  Snapshot snapshot() const;
  // Raises the generation by one and returns the new value.
  std::uint64_t bump_generation();
  std::uint64_t generation() const;
  // Stores when `generation` is still current; nullptr when superseded.
  DeviceEntryPtr store(ConstDevicePtr device, std::uint64_t generation);
  // For a pick the page made on its own, which supersedes nobody: stores
  // only when `generation` is still current and the selection still belongs
  // to `shown` (the UDID the page showed, "" for none). Not stored: nullptr.
  DeviceEntryPtr store_if_shown(ConstDevicePtr device, std::uint64_t generation, const std::string& shown);
  // Clears the selection when it belongs to `udid` (exact match). The
  // generation is left alone; an empty udid does not even take the lock.
  void clear_if_detached(const std::string& udid);
  // Counts write-lock acquisitions (tests check that empty udids skip it).
  std::uint64_t write_locks_ForTesting() const { return write_locks_; }

 private:
  mutable std::shared_mutex mu_;
  ConstDevicePtr device_;
  DeviceEntryPtr entry_;
  std::uint64_t generation_ = 0;
  std::uint64_t write_locks_ = 0;
};

class TunnelCache {
 public:
  device::TunnelPtr get(const std::string& udid) const;
  // Stores or replaces; a replaced tunnel is closed (outside the lock).
  // Nothing for an empty udid or a null tunnel.
  void put(const std::string& udid, device::TunnelPtr tunnel);
  // Stores `tunnel` unless one is already cached; returns the cached one
  // (either the existing or the new).
  device::TunnelPtr put_if_absent(const std::string& udid, device::TunnelPtr tunnel);
  // Removes the entry and closes it, outside the lock; a close failure is ignored.
  void drop(const std::string& udid);
  // Makes sure `device` carries a tunnel if one is cached; true when it carries one.
  bool attach_cached(device::Device* device) const;
  // The lock held while a tunnel of `udid` is being started, so two callers
  // do not start two tunnels for one device.
  std::shared_ptr<std::mutex> start_lock(const std::string& udid);

 private:
  mutable std::mutex mu_;
  std::map<std::string, device::TunnelPtr> tunnels_;
  std::mutex start_mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> start_locks_;
};

class PropertiesCache {
 public:
  std::optional<device::DeviceProperties> get(const std::string& udid) const;
  void put(const std::string& udid, const device::DeviceProperties& properties);
  void forget(const std::string& udid);

 private:
  mutable std::mutex mu_;
  std::map<std::string, device::DeviceProperties> props_;
};

struct DeviceStores {
  SelectionState selection;
  TunnelCache tunnels;
  PropertiesCache properties;
};
using DeviceStoresPtr = std::shared_ptr<DeviceStores>;

}  // namespace tobrin::services::devices
