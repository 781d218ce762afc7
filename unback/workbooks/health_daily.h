// The health export: day-by-day figures of the health types the user ticked,
// with weekly (Monday to Sunday) and monthly summaries. The workbook holds
// all three sheets; CSV, TXT, JSON and SQL the daily details only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/export/destination.h"

namespace tobrin::unback::workbooks {

// What the export needs of one day of a health type's daily series.
struct HealthDailyPoint {
  std::string Date;  // YYYY-MM-DD
  std::int64_t Count = 0;
  double Sum = 0;
  double Avg = 0;
  double Min = 0;
  double Max = 0;
  double DurationSec = 0;
};

// What the export needs of a health type's daily series.
struct HealthDailySeries {
  std::string Name;
  std::string Identifier;
  std::string Mode;  // "sum", "avg", "duration", ...
  std::string Unit;  // in the user's language; figures with a unit are shown to two decimals
  double Scale = 1;
  std::vector<HealthDailyPoint> Points;
};

// Reads the daily series of one health type of an extracted tree.
using HealthDailyReader = std::function<Result<HealthDailySeries>(const std::string& unback_path, std::int64_t type)>;

struct HealthDailyTables {
  std::vector<std::string> daily_headers;      // 7, or 9 with an "avg" row
  std::vector<std::string> daily_header_keys;  // the same count
  std::vector<std::vector<std::string>> daily_rows;
  std::vector<std::string> summary_headers;  // 7
  std::vector<std::vector<std::string>> week_rows;
  std::vector<std::vector<std::string>> month_rows;
};

// The payload is the JSON array of the overview rows the user selected; an
// empty one fails. Each type is read once; a failed read fails the build.
Result<HealthDailyTables> build_health_daily_tables(const std::string& unback_path, std::string_view payload,
                                                    const HealthDailyReader& read);

// The three-sheet workbook.
Result<export_::Written> export_health_daily_excel(export_::Destination& to, const std::string& unback_path, std::string_view payload,
                                          const HealthDailyReader& read);
// The daily details as "csv", "json", "sql" or (any other format) "txt".
Result<export_::Written> export_health_tables(export_::Destination& to, const std::string& unback_path, std::string_view payload, std::string_view format,
                                     const HealthDailyReader& read);

// The fewest digits that read back to the same double, never an exponent.
std::string plain_number(double value);
// The Monday of the week of a YYYY-MM-DD day as YYYY-MM-DD; the text itself
// when it is no such day.
std::string health_week_key(std::string_view date);

}  // namespace tobrin::unback::workbooks
