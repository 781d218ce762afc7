// The system monitor's sample messages turned into records: the whole-
// system CPU usage (decode_cpu_usage) and the system sample with its loads,
// named system values and one dictionary per process (decode_system_sample).
// The system and process rows come as plain value lists; value i is named
// by name i of the attribute lists the tap configured the device with (the
// built-in lists stand in for empty ones).
//
// Pure functions; the JSON keys are the field names.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "device/dtx/message.h"

namespace tobrin::device::instruments {

struct SystemCPUUsage {
  double CPU_TotalLoad = 0;
  static constexpr auto json_fields() { return std::tuple{json_field("CPU_TotalLoad", &SystemCPUUsage::CPU_TotalLoad)}; }
};

struct CPUUsageSample {
  std::uint64_t CPUCount = 0;
  std::uint64_t EnabledCPUs = 0;
  std::uint64_t EndMachAbsTime = 0;
  std::uint64_t Type = 0;
  ::tobrin::device::instruments::SystemCPUUsage SystemCPUUsage;
  static constexpr auto json_fields() {
    return std::tuple{json_field("CPUCount", &CPUUsageSample::CPUCount),
                      json_field("EnabledCPUs", &CPUUsageSample::EnabledCPUs),
                      json_field("EndMachAbsTime", &CPUUsageSample::EndMachAbsTime),
                      json_field("Type", &CPUUsageSample::Type),
                      json_field("SystemCPUUsage", &CPUUsageSample::SystemCPUUsage)};
  }
  nlohmann::json to_json() const { return nlohmann::json(to_json_record(*this)); }
};

struct SystemCPULoad {
  double TotalLoad = 0;
  double UserLoad = 0;
  double SystemLoad = 0;
  double NiceLoad = 0;
  std::optional<dtx::List> PerCPU;  // as the device sent it
};

struct SystemSample {
  SystemCPULoad SystemCPU;
  std::map<std::string, std::int64_t> System;
  std::vector<dtx::Dict> Processes;  // in no particular order
  nlohmann::json to_json() const;
};
using SystemSamplePtr = std::shared_ptr<const SystemSample>;

inline constexpr std::size_t kDefaultSystemAttributeCount = 37;
inline constexpr std::size_t kDefaultProcessAttributeCount = 74;
const std::array<std::string_view, kDefaultSystemAttributeCount>& default_system_attributes();
const std::array<std::string_view, kDefaultProcessAttributeCount>& default_process_attributes();

[[nodiscard]] Result<CPUUsageSample> decode_cpu_usage(const dtx::Message& message);
// nullptr for an empty row list; never fails otherwise.
SystemSamplePtr decode_system_sample(const dtx::List& rows, const std::vector<std::string>& system_names,
                                     const std::vector<std::string>& process_names);
// The same for rows the caller gives up: the process values are moved.
SystemSamplePtr decode_system_sample(dtx::List&& rows, const std::vector<std::string>& system_names,
                                     const std::vector<std::string>& process_names);

// The attribute lists prepared once for the many samples of one tap.
struct SampleNames {
  SampleNames(const std::vector<std::string>& system_names, const std::vector<std::string>& process_names);
  std::vector<std::string> system;  // the given lists, or the built-in ones for empty lists
  std::vector<std::string> process;
  // The keys all process dictionaries share; null when a name is listed twice.
  std::shared_ptr<const dtx::Dict::Keys> process_keys;
};
SystemSamplePtr decode_system_sample(dtx::List&& rows, const SampleNames& names);

// The entry under `key` converted, or an error naming the key and the value.
[[nodiscard]] Result<std::uint64_t> lookup_uint64(const dtx::Dict& d, std::string_view key);
[[nodiscard]] Result<double> lookup_float64(const dtx::Dict& d, std::string_view key);
[[nodiscard]] Result<const dtx::Dict*> lookup_dictionary(const dtx::Dict& d, std::string_view key);

}  // namespace tobrin::device::instruments
