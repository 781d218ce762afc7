// The battery section of the information sheet, from the battery's I/O
// registry entry as the diagnostics relay returns it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "plist/value.h"

namespace tobrin::services::devices {

// Fields of kind "any" keep what they arrived as (numbers as reals, texts,
// truth values, lists, dictionaries; data as Base64 text); nullopt = absent.
struct BatteryInfo {
  std::string Serial;
  std::optional<nlohmann::ordered_json> CurrentCapacity;
  std::optional<nlohmann::ordered_json> CycleCount;
  std::int64_t AbsoluteCapacity = 0;
  std::int64_t NominalChargeCapacity = 0;
  std::int64_t DesignCapacity = 0;
  std::optional<nlohmann::ordered_json> Voltage;
  std::optional<nlohmann::ordered_json> BootVoltage;
  std::optional<nlohmann::ordered_json> AdapterDetailsVoltage;
  std::optional<nlohmann::ordered_json> AdapterDetailsWatts;
  std::optional<bool> ExternalConnected;
  std::optional<nlohmann::ordered_json> InstantAmperage;
  std::optional<nlohmann::ordered_json> Temperature;
  std::int64_t BatteryHealth = 0;
  std::int64_t reportedHealth = 0;  // not serialised

  // Fills the record from {"Diagnostics": <registry query result>}. A
  // wrapper without that entry leaves it untouched. Members of the wrong kind
  // leave their field alone; the others are still copied and the call then
  // fails naming the first such field.
  Result<void> analyze_battery_data(const plist::Dictionary& wrapper);

  // JSON as the page reads it (Serial, CurrentCapacity and the adapter and
  // connection fields left out when empty or absent; "any" fields null when absent).
  static constexpr auto json_fields() {
    return std::tuple{json_field("Serial", &BatteryInfo::Serial, kJsonOmitEmpty),
                      json_field("CurrentCapacity", &BatteryInfo::CurrentCapacity, kJsonOmitEmpty),
                      json_field("CycleCount", &BatteryInfo::CycleCount),
                      json_field("AbsoluteCapacity", &BatteryInfo::AbsoluteCapacity),
                      json_field("NominalChargeCapacity", &BatteryInfo::NominalChargeCapacity),
                      json_field("DesignCapacity", &BatteryInfo::DesignCapacity),
                      json_field("Voltage", &BatteryInfo::Voltage),
                      json_field("BootVoltage", &BatteryInfo::BootVoltage),
                      json_field("AdapterDetailsVoltage", &BatteryInfo::AdapterDetailsVoltage, kJsonOmitEmpty),
                      json_field("AdapterDetailsWatts", &BatteryInfo::AdapterDetailsWatts, kJsonOmitEmpty),
                      json_field("ExternalConnected", &BatteryInfo::ExternalConnected, kJsonOmitEmpty),
                      json_field("InstantAmperage", &BatteryInfo::InstantAmperage),
                      json_field("Temperature", &BatteryInfo::Temperature),
                      json_field("BatteryHealth", &BatteryInfo::BatteryHealth)};
  }
  nlohmann::ordered_json to_json() const { return to_json_record(*this); }

 private:
  void parse_battery_fields(const plist::Dictionary& properties);
};

inline constexpr std::string_view kErrNoReplyDictionary = "battery: the diagnostics reply is not a dictionary";
inline constexpr std::string_view kErrNoRegistryDictionary = "battery: the reply holds no registry dictionary";

// Number conversion for the fall-backs: signed as is, unsigned bit for bit,
// reals truncated toward zero, anything else 0.
std::int64_t to_int64(const plist::Value* v);

// Battery health in percent from the capacities (quotient first, then ×100,
// truncated), else the reported health, else 0 (then `missing` is set).
std::int64_t battery_health(const BatteryInfo& b, bool* missing = nullptr);

}  // namespace tobrin::services::devices
