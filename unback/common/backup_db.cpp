/*
 * Opens the SQLite databases of an extracted backup tree read-only and answers small questions
 * about their layout. A path within a tree is first resolved by tree_file_path, then opened
 * through open_backup_sqlite, which alone picks the URI, mode and trust. open_tree_data sorts what
 * it finds into absent, open or unreadable, and open_data_file runs a first statement so that
 * damage shows at once. The table and column probes share single_count, and has_table runs before
 * a table's name is used further.
 */
#include "unback/common/backup_db.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/confined_dir.h"

namespace tobrin::unback::common {

bool is_existing_file(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  // The copy ends in a NUL, which stat needs and a string_view does not promise.
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

Result<sqlite::Database> open_tree_sqlite(std::string_view tree_root, std::string_view rel) {
  return open_backup_sqlite(TRY(tree_file_path(tree_root, rel)));
}

Result<sqlite::Database> open_backup_sqlite(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  // The query is added after file_uri has escaped the path, so a "?" in a folder's name cannot
  // start it early.
  return sqlite::Database::open_uri(sqlite::file_uri(p) + "?mode=ro", sqlite::OpenMode::kReadOnly, sqlite::Trust::kUntrusted);
}

namespace {

// The engine matches column names in any case, and so does the probe.
constexpr std::string_view kColumnProbe =
    "SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE";

// One integer from a query of one row, the statement's texts bound from 1.
Result<std::int64_t> single_count(sqlite::Database& db, std::string_view sql, std::initializer_list<std::string_view> args,
                                  const std::string& what) {
  auto st = TRY_WRAP(db.prepare(sql), what);
  int index = 1;
  for (std::string_view a : args) TRY_WRAP(st.bind(index++, a), what);
  // A plain count(*) gives a row even when it counts nothing, so no row is a failure here, not
  // zero.
  if (!TRY_WRAP(st.step(), what)) return fail(what + ": no row");
  return st.column_int64(0);
}

}  // namespace

Result<std::optional<std::int64_t>> count_table_rows(sqlite::Database& db, std::string_view table) {
  if (!TRY(has_table(db, table))) return std::optional<std::int64_t>();
  // A table name cannot be bound as a parameter, so it is quoted: we"ird becomes "we""ird".
  const std::string quoted_name = sqlite::quote_identifier(table);
  return std::optional<std::int64_t>(TRY(single_count(db, "SELECT count(*) FROM " + quoted_name, {}, "count rows of " + quoted_name)));
}

Error unreadable_data(std::string_view rel, Error cause) {
  // read_tree_data wraps what its reader returns, which may be wrapped already; this check keeps
  // the words from appearing twice.
  if (cause.text().find(kUnreadableData) != std::string::npos) return cause;
  return Error::wrap(std::string(kUnreadableData) + ": " + std::string(rel), std::move(cause));
}

Result<std::optional<sqlite::Database>> open_tree_data(std::string_view tree_root, std::string_view rel) {
  auto path = tree_file_path(tree_root, rel);
  if (!path) {
    if (is_missing(path.error())) return std::optional<sqlite::Database>();
    return fail(unreadable_data(rel, std::move(path).error()));
  }
  struct stat st {};
  // A folder resolves like a file and would fail later as unreadable, so it is sorted out here as
  // absent. When stat itself fails, the open below reports the cause.
  if (::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::optional<sqlite::Database>();
  return std::optional<sqlite::Database>(TRY(open_data_file(*path, rel)));
}

Result<sqlite::Database> open_data_file(std::string_view path, std::string_view rel) {
  auto db = open_backup_sqlite(path);
  if (!db) return fail(unreadable_data(rel, std::move(db).error()));
  // SQLite reads nothing at the open: a file that is no database (or whose
  // schema is damaged) shows at the first statement.
  auto schema = db->prepare("SELECT count(*) FROM sqlite_master");
  // A good prepare is not enough, as the step can fail too; its error moves into `schema` so both
  // failures leave by one return.
  if (schema) {
    if (auto row = schema->step(); !row) schema = fail(std::move(row).error());
  }
  if (!schema) return fail(unreadable_data(rel, Error::wrap("read the schema", std::move(schema).error())));
  return std::move(*db);
}

bool is_layout_mismatch(const Error& e) {
  const std::string text = e.text();
  return text.find("no such table") != std::string::npos || text.find("no such column") != std::string::npos;
}

Result<bool> has_table(sqlite::Database& db, std::string_view table) {
  return TRY(single_count(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", {table},
                          "look up table " + sqlite::quote_identifier(table))) > 0;
}

Result<bool> has_column(sqlite::Database& db, std::string_view table, std::string_view column) {
  if (!TRY(has_table(db, table))) return false;
  return TRY(single_count(db, kColumnProbe, {table, column},
                          "look up column " + sqlite::quote_identifier(column) + " of " + sqlite::quote_identifier(table))) > 0;
}

Result<void> require_columns(sqlite::Database& db, std::string_view table,
                             std::initializer_list<std::string_view> columns) {
  // Checked even when `columns` is empty, and first, so a missing table is not reported as a
  // missing column.
  if (!TRY(has_table(db, table))) return fail("no table " + sqlite::quote_identifier(table), ErrorKind::kMalformed);
  for (std::string_view column : columns)
    if (!TRY(has_column(db, table, column)))
      return fail("table " + sqlite::quote_identifier(table) + " has no column " + sqlite::quote_identifier(column),
                  ErrorKind::kMalformed);
  return {};
}

}  // namespace tobrin::unback::common
