// Measuring power-log databases (time span, time-zone offset, clock base), the
// per-folder catalogue that caches those measurements, and the date listings
// built on them. With a current catalogue a listing opens no database.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sqlite/sqlite.h"

namespace tobrin::services::powerlog {

inline constexpr std::string_view kCatalogueFileName = "powerlog_catalogue.json";
// The tables whose "timestamp" spans give a database's data range.
inline constexpr std::string_view kTimeTables[] = {
    "PLBatteryAgent_EventBackward_Battery",
    "PLBatteryAgent_EventBackward_BatteryUI",
    "PLApplicationAgent_EventForward_Application",
    "PLCoalitionAgent_EventInterval_CoalitionInterval",
};
inline constexpr std::string_view kTimeZoneTable = "PLLocaleAgent_EventForward_TimeZone";
inline constexpr std::string_view kClockTable = "PLStorageOperator_EventForward_TimeOffset";
// The system build and the device kind.
inline constexpr std::string_view kConfigTable = "PLConfigAgent_EventNone_Config";

struct CatalogueEntry {
  double data_min = 0;
  double data_max = 0;
  std::int64_t offset = 0;
  bool operator==(const CatalogueEntry&) const = default;
};
using Catalogue = std::map<std::string, CatalogueEntry>;

struct TimeZoneRecord {
  std::int64_t offset = 0;
  double time = 0;
};

// Read-only open of a store database.
Result<sqlite::Database> open_store_db(const std::filesystem::path& path);
bool table_exists(sqlite::Database& db, std::string_view table);

// The smallest positive and the largest time over the tables that exist (0 = none).
std::pair<double, double> table_time_range(sqlite::Database& db, std::span<const std::string_view> tables);
std::optional<TimeZoneRecord> time_zone_record(sqlite::Database& db);
std::optional<double> clock_base(sqlite::Database& db);
// The base to add to this database's relative times (0 = none).
double segment_clock_base(sqlite::Database& db, std::string_view file_date);

// The measured file; nullopt when it cannot be opened or none of the time tables could be read.
std::optional<CatalogueEntry> measure_powerlog_db(const std::filesystem::path& path);

// The catalogue's entry of a file, else a fresh measurement (not stored).
std::optional<CatalogueEntry> cached_or_measured(const std::optional<Catalogue>& catalogue,
                                                 const std::filesystem::path& folder, const std::string& name);

std::filesystem::path catalogue_file_path(const std::filesystem::path& folder);
// nullopt when missing or unreadable; entries holding relative times are dropped.
std::optional<Catalogue> load_catalogue(const std::filesystem::path& folder);
// Written whole through a temporary (0644); a failure is logged.
void save_catalogue(const std::filesystem::path& folder, const Catalogue& catalogue);
// Measures every ".PLSQL" file and rewrites the catalogue. Under the store lock's write side.
void refresh_catalogue(const std::filesystem::path& folder);

struct DateInfo {
  std::string archive_date;
  std::string data_min;  // device-local text, empty when unknown
  std::string data_max;
};
// The dates with data, ascending; errors carry "powerlog_data_dir_missing" or "powerlog_no_plsql_data".
Result<std::vector<std::string>> list_dates(const std::filesystem::path& folder);
// One row per ".PLSQL" file in name order.
Result<std::vector<DateInfo>> list_date_info(const std::filesystem::path& folder);

}  // namespace tobrin::services::powerlog
