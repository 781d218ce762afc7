// The one table read of the power-log analyses: a table of every segment of a
// date's context, time columns as Unix seconds, rows seen in several files
// kept once, a record found in two files merged into one row, ordered by time.
// Never fails: what cannot be read is simply not there.
#pragma once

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

// The rows of `table`; `windowed` reads around the context's day window.
std::vector<Row> query_table(PowerlogQuery& query, std::string_view table, bool windowed);
// The latest data time of segment `i` in Unix seconds (0: none), cached in the context.
double segment_data_end(PowerlogQuery& query, std::size_t i);
// Fills the primary row's placeholder values from the secondary row.
void merge_row_values(Row& primary, const Row& secondary);

}  // namespace tobrin::services::powerlog
