// Files and databases of an extracted backup tree. Every database of a tree
// is opened through open_backup_sqlite, read-only: tree files can be hard
// links into a stored backup record, which a write (or a journal rolled back
// by a writable open) would change. The connection trusts nothing of the
// file (sqlite::Trust::kUntrusted): a view or virtual table where a reader
// names a table fails its statement, and no statement runs without end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "sqlite/sqlite.h"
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

// Backup data that the tree holds but that cannot be read fails with these
// words in its text: a file that is no database or is damaged, a table or
// column its reader needs that is missing, a statement the untrusted
// connection refuses (a view or virtual table under a table's name) or
// stops at its step limit. The error mapper gives them the read-failure
// message; a reader never turns them into "no data".
inline constexpr std::string_view kUnreadableData = "backup data cannot be read";

// `cause` as the failure to read the tree file `rel`:
// "backup data cannot be read: <rel>: <cause>"; a cause that already says
// so is kept as it is.
Error unreadable_data(std::string_view rel, Error cause);

// The database `rel` of the tree, its schema read once so that a file that
// is no database fails here: nullopt when the tree does not hold it (missing,
// a folder, or reached only through a link that leaves the tree); an
// unreadable_data error when it is there but does not open as a database.
Result<std::optional<sqlite::Database>> open_tree_data(std::string_view tree_root, std::string_view rel);
// The same for a file already reached beneath its tree (tree_file_path);
// `rel` names it in errors.
Result<sqlite::Database> open_data_file(std::string_view path, std::string_view rel);

// Whether `table` is a table of the database (a view is not), and whether
// it is one with `column`: for the parts of a layout that some system
// versions lack. A failing probe is an error, never "absent".
Result<bool> has_table(sqlite::Database& db, std::string_view table);
Result<bool> has_column(sqlite::Database& db, std::string_view table, std::string_view column);
// Fails ("no table \"T\"", "table \"T\" has no column \"C\"") unless
// `table` is a table with every one of `columns`.
Result<void> require_columns(sqlite::Database& db, std::string_view table,
                             std::initializer_list<std::string_view> columns);

// True when the statement named a table or column the database lacks: a
// layout another query form may fit.
bool is_layout_mismatch(const Error& e);

// The answer of the first of `forms` (the query forms of one read, for the
// layouts of several system versions) that the database fits, `run` giving
// a form's answer. A failure other than a layout mismatch ends the search;
// when no form fits, the first one's error is the answer.
template <class T, class Forms, class Run>
Result<T> first_fitting_form(const Forms& forms, Run&& run) {
  std::optional<Error> first;
  for (const auto& form : forms) {
    Result<T> answer = run(form);
    if (answer || !is_layout_mismatch(answer.error())) return answer;
    if (!first) first = answer.error();
  }
  return fail(first ? std::move(*first) : Error("no query form to try"));
}

// `read` on the database `rel` of the tree: T{} (no data; nothing for
// void) when the tree does not hold it; an error of the open or of `read`
// as unreadable_data.
template <class T, class Read>
Result<T> read_tree_data(std::string_view tree_root, std::string_view rel, Read&& read) {
  auto db = TRY(open_tree_data(tree_root, rel));
  if (!db) {
    if constexpr (std::is_void_v<T>) return {};
    else return T{};
  }
  Result<T> out = std::forward<Read>(read)(*db);
  if (!out) return fail(unreadable_data(rel, std::move(out).error()));
  return out;
}

}  // namespace tobrin::unback::common
