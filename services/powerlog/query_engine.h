// The one table read of the power-log analyses: a table of every segment of a
// date's context, time columns as Unix seconds, rows seen in several files
// kept once, a record found in two files merged into one row, ordered by time.
// Never fails: what cannot be read is simply not there.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/text_index.h"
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
// Where a merged row keeps the identifier it carried before the merge (only
// the first). A file that reaches further shows a stand-in where an earlier
// one named the app: the device stopped naming that instance of it, as after
// a removal. The pages tell an app's instances apart by this key, so the rows
// of one removed and reinstalled within an hour are not taken for one.
inline constexpr std::string_view kMergeOriginalKey = "uninstalledAs";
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

// One value as SQLite gave it. Texts and bytes point into the read's own
// storage: a row of numbers costs no allocation of its own.
struct Cell {
  enum class Kind : std::uint8_t { kNull, kInteger, kReal, kText, kBlob };
  Kind kind = Kind::kNull;
  std::uint32_t size = 0;  // of a text or blob
  union {
    std::int64_t integer = 0;
    double real;
    const char* bytes;
  };
  std::string_view view() const { return {bytes, size}; }  // a text or blob
};
// The cell's readings, as value_as_number and append_value_text give them for its RowValue.
double cell_number(const Cell& c);
void append_cell_text(std::string& out, const Cell& c);
RowValue cell_value(const Cell& c);

// The cells and texts of a read, in large blocks that stay put.
class CellStore {
 public:
  Cell* allocate(std::size_t n);
  // Takes back the last `n` cells allocated (a row found to be a repeat).
  void give_back(std::size_t n);
  // A text or blob cell holding a copy of `bytes`.
  Cell keep(Cell::Kind kind, std::string_view bytes);

 private:
  std::vector<std::unique_ptr<Cell[]>> blocks_;
  Cell* next_ = nullptr;
  std::size_t room_ = 0;
  TextPool texts_;
};

// One row: its cells in its column list's order.
struct FlatRow {
  std::uint32_t columns = 0;  // position in FlatRows::column_lists
  Cell* cells = nullptr;
  Cell merged_from;  // the value kept under kMergeOriginalKey; null: none
};

struct FlatRows {
  std::vector<ColumnList> column_lists;
  std::vector<FlatRow> rows;
  CellStore store;
  // The row as a name-to-value map.
  Row take_row(const FlatRow& row) const;
};

// The rows of `table`; `windowed` reads around the context's day window.
FlatRows read_table(PowerlogQuery& query, std::string_view table, bool windowed);
// The same rows as maps.
std::vector<Row> query_table(PowerlogQuery& query, std::string_view table, bool windowed);
// The latest data time of segment `i` in Unix seconds (0: none), cached in the context.
double segment_data_end(PowerlogQuery& query, std::size_t i);

}  // namespace tobrin::services::powerlog
