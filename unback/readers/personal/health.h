// The health page of a browsed backup: the overview of the data types with
// their month figures, and the daily statistics of one type. Days, months
// and nights are taken in the computer's local time zone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/readers/personal/health_sources.h"

namespace tobrin::unback::personal {

struct HealthSummaryRow {
  std::string Source;
  std::string Category;
  std::string Table;
  std::int64_t Count = 0;
  std::string Detail;
  std::int64_t DataType = 0;
  double Value = 0;
  std::string Mode;
  std::string Unit;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Source", &HealthSummaryRow::Source),
                      json_field("Category", &HealthSummaryRow::Category),
                      json_field("Table", &HealthSummaryRow::Table),
                      json_field("Count", &HealthSummaryRow::Count),
                      json_field("Detail", &HealthSummaryRow::Detail),
                      json_field("DataType", &HealthSummaryRow::DataType),
                      json_field("Value", &HealthSummaryRow::Value),
                      json_field("Mode", &HealthSummaryRow::Mode),
                      json_field("Unit", &HealthSummaryRow::Unit)};
  }
};

struct HealthDailyPoint {
  std::string Date;  // YYYY-MM-DD
  std::int64_t Count = 0;
  double Sum = 0;
  double Avg = 0;
  double Min = 0;
  double Max = 0;
  double DurationSec = 0;
  std::vector<double> Values;
  std::map<std::string, double> StageSec;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Date", &HealthDailyPoint::Date),
                      json_field("Count", &HealthDailyPoint::Count),
                      json_field("Sum", &HealthDailyPoint::Sum),
                      json_field("Avg", &HealthDailyPoint::Avg),
                      json_field("Min", &HealthDailyPoint::Min),
                      json_field("Max", &HealthDailyPoint::Max),
                      json_field("DurationSec", &HealthDailyPoint::DurationSec),
                      json_field("Values", &HealthDailyPoint::Values, kJsonOmitEmpty),
                      json_field("StageSec", &HealthDailyPoint::StageSec, kJsonOmitEmpty)};
  }
};

struct HealthDailySeries {
  std::int64_t DataType = 0;
  std::string Identifier;
  std::string Name;
  std::string Mode;
  std::string Unit;
  double Scale = 1;
  std::vector<HealthDailyPoint> Points;  // newest first
  static constexpr auto json_fields() {
    return std::tuple{json_field("DataType", &HealthDailySeries::DataType),
                      json_field("Identifier", &HealthDailySeries::Identifier),
                      json_field("Name", &HealthDailySeries::Name),
                      json_field("Mode", &HealthDailySeries::Mode),
                      json_field("Unit", &HealthDailySeries::Unit),
                      json_field("Scale", &HealthDailySeries::Scale),
                      json_field("Points", &HealthDailySeries::Points)};
  }
};

struct SleepSample {
  double Start = 0;
  double End = 0;
  double Value = 0;
  std::int64_t Stage = 0;
};

// The local date of Unix seconds as YYYY-MM-DD.
std::string local_date_key(std::int64_t unix_seconds);
// The local month around t (2001 seconds): its start and the next month's.
std::pair<double, double> month_bounds(double t);
// The evening that names the night of Unix time u (before 18:00: the day before).
std::string sleep_night_key(std::int64_t unix_seconds);
// Nights keyed by the local date of their latest end.
std::map<std::string, std::vector<SleepSample>> group_sleep_nights(const std::vector<SleepSample>& samples);

// Both databases' rows, sorted for display; [] without either, an error
// (common::kUnreadableData) when one of them cannot be read.
Result<std::vector<HealthSummaryRow>> read_health_overview(const std::string& unback_path);
// The series with its descriptive fields even beside an error.
std::pair<HealthDailySeries, Result<void>> read_health_daily(const std::string& unback_path, std::int64_t type);

}  // namespace tobrin::unback::personal
