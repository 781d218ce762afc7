// The query context of one date: the store files that hold the date's rows,
// each opened once as a segment with its clock base, the day window on the
// device's clock and where the data end. A context holds the read side of the
// store lock until it is destroyed, so no sync changes the files under it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sqlite/sqlite.h"
#include "services/powerlog/file_store.h"
#include "services/powerlog/device_time.h"
#include "services/powerlog/store_lock.h"

namespace tobrin::services::powerlog {

struct WindowClause {
  std::string condition;  // on the "timestamp" column
  std::vector<double> params;
};

struct Segment {
  sqlite::Database db;
  double time_base = 0;  // added to relative times when > 0

  // The latest stored "timestamp" of a table, and the latest one above 0;
  // nullopt: none (or the table cannot be read). One scan per table, kept.
  struct TableTimes {
    std::optional<double> latest;
    std::optional<double> latest_above_zero;
  };
  const TableTimes& times(std::string_view table);
  std::map<std::string, TableTimes, std::less<>> table_times;

  // Rows whose time lies in [from, to]; with a clock base, stored relative or absolute.
  WindowClause time_window_clause(double from, double to) const;
  // A stored time as Unix seconds.
  double absolute(double t) const { return time_base > 0 && t > 0 && t < kReferenceEpoch ? t + time_base : t; }
};

class PowerlogQuery {
 public:
  explicit PowerlogQuery(std::shared_lock<StoreLock> hold) : hold_(std::move(hold)) {}
  PowerlogQuery(const PowerlogQuery&) = delete;
  PowerlogQuery& operator=(const PowerlogQuery&) = delete;

  double latest_data_time();

 private:
  // Declared before the segments, so it is released after their databases close.
  std::shared_lock<StoreLock> hold_;

 public:
  std::vector<Segment> segments;
  double day_start_sec = 0;
  double day_end_sec = 0;
  double window_start_sec = 0;
  double window_end_sec = 0;  // <= 0: no window
  double data_end_sec = 0;
  std::int64_t zone_offset_sec = 0;
  bool zone_found = false;
  std::vector<std::optional<double>> segment_data_ends;  // filled by the engine
};

// Opens the context of a date. `device_folder` runs under the read lock and
// names the selected device's store folder (or fails: no device).
Result<std::unique_ptr<PowerlogQuery>> open_query_for_date(
    const std::function<Result<std::filesystem::path>()>& device_folder, std::string_view date);

// The building blocks, exposed for their tests and the battery look-ahead.
std::vector<PowerlogFileRecord> candidate_files_for_date(const std::filesystem::path& folder, std::string_view date,
                                                         const std::vector<PowerlogFileRecord>& records);
std::optional<PowerlogFileRecord> covering_file(const std::filesystem::path& folder, std::string_view date,
                                                const std::vector<PowerlogFileRecord>& records);
std::optional<Segment> open_segment(const PowerlogFileRecord& record);
// The system build a file recorded last inside [start, end], and when.
struct Fingerprint {
  std::string marker;
  double time = 0;
};
std::optional<Fingerprint> window_fingerprint(const std::filesystem::path& path, double start, double end);
// Whether two files' builds can come from one device: the same release line,
// or the later record on a later line (an update). A build that cannot be read
// tells nothing, so it never sets files apart.
bool one_system(const Fingerprint& a, const Fingerprint& b);
// The number a build identifier starts with ("21E236" gives 21); 0 without leading digits.
int build_major(std::string_view build);
// The zone offset of a date: of the zone records of every segment, the one in
// force for the longest part of the date on the device's clock; a zone is in
// force from its record to the next, the first one also before it. A text that
// is no date takes the latest record. Nullopt: no segment has a record.
std::optional<std::int64_t> zone_offset_for_date(std::vector<Segment>& segments, std::string_view date);
// Midnight of the date at the offset and the day's last second; nullopt when the text is no date.
std::optional<std::pair<double, double>> day_bounds(std::string_view date, std::int64_t offset);
// The date `days` calendar days later (negative: earlier); empty when the text is no date.
std::string shift_date(std::string_view date, int days);

}  // namespace tobrin::services::powerlog
