// The one table read of the power-log analyses: a table of every segment of a
// date's context, time columns as Unix seconds, rows seen in several files
// kept once, a record found in two files merged into one row, ordered by time.
// Never fails: what cannot be read is simply not there.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "services/powerlog/row_value.h"
#include "services/powerlog/segments.h"

namespace tobrin::services::powerlog {

// Columns whose values are times.
inline constexpr std::string_view kTimeColumns[] = {"timestamp",      "timestampEnd",   "timestampStart",
                                                    "timestampLogged", "EndTimestamp", "BatteryShutdownTimestamp"};
inline constexpr std::string_view kRowSortColumn = "timestamp";
inline constexpr std::string_view kRecordTimeColumn = "timestamp";
// A value the device could not name yet ("<unknown>", "<private>"): a merge may fill it in.
inline constexpr std::string_view kPlaceholderPrefix = "<";
// A value that is itself such a stand-in never fills one in.
inline constexpr std::string_view kForeignValuePrefix = "<";
// Where a merged row keeps the identifier it carried before the merge (only the first).
inline constexpr std::string_view kMergeOriginalKey = "_mergedFrom";
inline constexpr std::string_view kMergeMarkerKey = kMergeOriginalKey;
// Columns that can hold an app identifier, in the order they are inspected.
inline constexpr std::string_view kAttributionColumns[] = {
    "BundleID",   "BundleId",    "bundleID", "AppBundleId",   "Identifier", "BundleName", "ProcessName", "LaunchdName",
    "AppName",    "Name",        "Client",   "AppExecutable", "Executable", "ProcessID",  "Process"};

// The column names of one read, kept once for all its rows.
struct ColumnList {
  std::vector<std::string> names;
  std::vector<std::uint32_t> by_name;  // positions in name order (the order a merge inspects them)
  // The position of `name`, -1 when absent.
  int find(std::string_view name) const;
};

// One row: its values in its column list's order.
struct FlatRow {
  std::uint32_t columns = 0;  // position in TableRows::column_lists
  std::vector<RowValue> values;
  RowValue merged_from;  // the value kept under kMergeOriginalKey; nothing: none
};

struct FlatRows {
  std::vector<ColumnList> column_lists;
  std::vector<FlatRow> rows;
  // The row's value of `name`; nothing when it has no such column.
  const RowValue& value(const FlatRow& row, std::string_view name) const;
  // The row as a name-to-value map (its values moved out).
  Row take_row(FlatRow& row) const;
};

// The rows of `table`; `windowed` reads around the context's day window.
FlatRows read_table(PowerlogQuery& query, std::string_view table, bool windowed);
// The same rows as maps.
std::vector<Row> query_table(PowerlogQuery& query, std::string_view table, bool windowed);
// The latest data time of segment `i` in Unix seconds (0: none), cached in the context.
double segment_data_end(PowerlogQuery& query, std::size_t i);

}  // namespace tobrin::services::powerlog
