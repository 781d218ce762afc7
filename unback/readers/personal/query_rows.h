// One reader query from prepare to its last row. Every failure is the
// query's error: a table or column the query names that the database lacks
// makes it unreadable, not empty (a reader probes the parts some versions
// lack before it names them), and a failure after some rows loses the read.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "sqlite/sqlite.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"

namespace tobrin::unback::personal {

struct QuerySpec {
  std::string_view sql;
  std::vector<std::variant<std::int64_t, double>> args;  // bound from 1, in order
};

Result<void> for_each_row(sqlite::Database& db, const QuerySpec& spec,
                          const std::function<void(const sqlite::Statement&)>& row);

// The rows of the database file `rel` of the tree, each made by `fill` from a
// RowScan and kept when the scan fit; [] when the tree does not hold the
// file, an unreadable_data error when it cannot be read.
template <class T, class Fill>
Result<std::vector<T>> read_tree_rows(const std::string& unback_path, std::string_view rel, const QuerySpec& spec,
                                      Fill fill) {
  return common::read_tree_data<std::vector<T>>(unback_path, rel, [&](sqlite::Database& db) -> Result<std::vector<T>> {
    std::vector<T> out;
    TRY(for_each_row(db, spec, [&](const sqlite::Statement& st) {
      common::RowScan row(st);
      T item = fill(row);
      if (row.ok()) out.push_back(std::move(item));
    }));
    return out;
  });
}

// Truncated toward zero; pinned far outside int64, 0 for NaN.
std::int64_t truncated_int(double v);

// Bytes as text without their trailing NUL bytes (inner ones stay).
std::string without_trailing_nuls(std::string text);

}  // namespace tobrin::unback::personal
