// The raw samples of one health type in a time window, and the ECG
// recordings with their voltage traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::unback::personal {

struct HealthSample {
  std::int64_t Time = 0;  // Unix seconds
  double Value = 0;       // unscaled
  double DurationSec = 0;
  std::int64_t Stage = 0;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Time", &HealthSample::Time),
                      json_field("Value", &HealthSample::Value),
                      json_field("DurationSec", &HealthSample::DurationSec),
                      json_field("Stage", &HealthSample::Stage)};
  }
};

struct ECGRecord {
  std::int64_t Time = 0;
  std::string Classification;
  double AverageHeartRate = 0;
  double DurationSec = 0;
  std::int64_t SampleCount = 0;
  double SamplingHz = 0;
  std::vector<float> Voltages;  // at most kEcgTracePoints
  static constexpr auto json_fields() {
    return std::tuple{json_field("Time", &ECGRecord::Time),
                      json_field("Classification", &ECGRecord::Classification),
                      json_field("AverageHeartRate", &ECGRecord::AverageHeartRate),
                      json_field("DurationSec", &ECGRecord::DurationSec),
                      json_field("SampleCount", &ECGRecord::SampleCount),
                      json_field("SamplingHz", &ECGRecord::SamplingHz),
                      json_field("Voltages", &ECGRecord::Voltages)};
  }
};

inline constexpr std::size_t kEcgTracePoints = 1200;

// `start` and `end` are Unix seconds.
Result<std::vector<HealthSample>> read_health_samples(const std::string& unback_path, std::int64_t type,
                                                      std::int64_t start, std::int64_t end);
Result<std::vector<ECGRecord>> read_ecg_records(const std::string& unback_path);

// The voltages of a blob: key 0x1D fields (little-endian floats), inside one
// outer field 1 when that is well formed. Stops at what it cannot read.
std::vector<float> decode_float32_samples(ByteView blob);
// Exactly kEcgTracePoints values picked at trunc(k * n / kEcgTracePoints); short lists unchanged.
std::vector<float> thin_trace(const std::vector<float>& values);
std::string ecg_classification_label(std::int64_t code);

}  // namespace tobrin::unback::personal
