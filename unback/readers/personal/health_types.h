// The built-in tables of health data types, keyed by the health databases'
// own type codes: names and descriptions, statistic modes with units and
// display scales, the overview's display rank, and the types whose readings
// of 0 or less count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tobrin::unback::personal {

struct HealthTypeInfo {
  std::string_view identifier;
  std::string_view name_zh;
  std::string_view name_en;
  std::string_view detail_zh;
  std::string_view detail_en;
};

struct HealthTypeUnit {
  std::string_view mode;
  std::string_view unit;
  double scale = 1;
};

inline constexpr std::string_view kModeSum = "sum";
inline constexpr std::string_view kModeAvg = "avg";
inline constexpr std::string_view kModeDuration = "duration";
// An average under which readings of 0 or less also count.
inline constexpr std::string_view kModeAvgKeepZero = "avgKeepZero";

// Listed types rank from 0; every rank lies below this.
inline constexpr std::int64_t kUnlistedTypeBase = 1048576;

inline constexpr std::int64_t kSleepAnalysisType = 63;

const HealthTypeInfo* health_type_info(std::int64_t code);
const HealthTypeUnit* health_type_unit(std::int64_t code);
// The entry, or mode "avg", no unit and scale 1.
HealthTypeUnit health_type_unit_or_default(std::int64_t code);
// The rank, or -1 for a type that is not listed.
std::int64_t health_type_rank(std::int64_t code);
bool health_keeps_zero_values(std::int64_t code);

// The entry of the types whose samples are electrocardiograms, and its rank.
const HealthTypeInfo& ecg_health_type_info();
std::int64_t ecg_health_type_rank();

// "Unknown type" in the current language.
std::string unknown_health_type_name();

// A unit of the type tables in the current language; any other text as it is.
std::string health_unit_text(std::string_view unit);

}  // namespace tobrin::unback::personal
