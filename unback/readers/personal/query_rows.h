// One reader query from prepare to its last row, with the readers' shared
// rules: a failure before the first row whose text holds one of the "no data"
// fragments means the database has no such data; any other such failure is
// the query's error; a failure once rows came either ends the rows quietly or
// is reported, as the reader chooses.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/sqlite.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"

namespace tobrin::unback::personal {

// The engine's texts for a database whose tables or columns do not match.
inline constexpr std::string_view kNoSuchTable = "no such table";
inline constexpr std::string_view kNoSuchColumn = "no such column";

// kEndLogged: the rows so far are kept and the error is logged as a warning.
enum class RowErrors { kEndQuietly, kEndLogged, kReport };

struct QuerySpec {
  std::string_view sql;
  std::vector<std::string_view> no_data;  // fragments that mean "no data"
  RowErrors row_errors = RowErrors::kEndQuietly;
  std::vector<std::variant<std::int64_t, double>> args;  // bound from 1, in order
};

// False when a "no data" fragment matched (no row was handed on), true when
// the rows ran to their end.
Result<bool> for_each_row(sqlite::Database& db, const QuerySpec& spec,
                          const std::function<void(const sqlite::Statement&)>& row);

// The rows of the database file `rel` of the tree, each made by `fill` from a
// RowScan and kept when the scan fit; [] for a missing file or "no data".
template <class T, class Fill>
Result<std::vector<T>> read_tree_rows(const std::string& unback_path, std::string_view rel, const QuerySpec& spec,
                                      Fill fill) {
  std::vector<T> out;
  if (!common::is_tree_file(unback_path, rel)) return out;
  auto db = TRY(common::open_tree_sqlite(unback_path, rel));
  TRY(for_each_row(db, spec, [&](const sqlite::Statement& st) {
    common::RowScan row(st);
    T item = fill(row);
    if (row.ok()) out.push_back(std::move(item));
  }));
  return out;
}

bool has_fragment(const Error& e, std::string_view fragment);

// Truncated toward zero; pinned far outside int64, 0 for NaN.
std::int64_t truncated_int(double v);

// Bytes as text without their trailing NUL bytes (inner ones stay).
std::string without_trailing_nuls(std::string text);

}  // namespace tobrin::unback::personal
