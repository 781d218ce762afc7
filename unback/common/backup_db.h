// Files and databases of an extracted backup tree. Every database of a tree
// is opened through open_backup_sqlite, read-only: tree files can be hard
// links into a stored backup record, which a write (or a journal rolled back
// by a writable open) would change. The connection trusts nothing of the
// file (sqlite::Trust::kUntrusted): a view or virtual table where a reader
// names a table fails its statement, and no statement runs without end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/sqlite.h"
#include "unback/common/tree_files.h"

namespace tobrin::unback::common {

// True when the path names an existing entry that is not a folder (links
// followed); every failure gives false.
bool is_existing_file(std::string_view path);

// open_backup_sqlite of tree_file_path (tree_files.h).
Result<sqlite::Database> open_tree_sqlite(std::string_view tree_root, std::string_view rel);

// Backslashes become "/", then the path is opened as a read-only "file:" URI
// ("%", "?", "#" escaped): one connection. A missing file fails here and is
// not created.
Result<sqlite::Database> open_backup_sqlite(std::string_view path);

// The rows of a table: nullopt when the table does not exist. The name is
// looked up as a bound parameter, then counted with the name quoted as an
// identifier ("" doubled). An error names the step that failed.
Result<std::optional<std::int64_t>> count_table_rows(sqlite::Database& db, std::string_view table);

// Whether the table has the column, by the engine's own listing of it:
// column sets differ between system versions, so a reader asks before it
// names one a version may lack. False for a missing table and on any failure.
bool has_column(sqlite::Database& db, std::string_view table, std::string_view column);

}  // namespace tobrin::unback::common
