#include "unback/common/backup_db.h"

#include <sys/stat.h>

#include <algorithm>

namespace tobrin::unback::common {

bool is_existing_file(std::string_view path) {
  if (path.empty()) return false;
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return false;
  return !S_ISDIR(st.st_mode);
}

Result<sqlite::Database> open_tree_sqlite(std::string_view tree_root, std::string_view rel) {
  return open_backup_sqlite(TRY(tree_file_path(tree_root, rel)));
}

Result<sqlite::Database> open_backup_sqlite(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  return sqlite::Database::open_uri(sqlite::file_uri(p) + "?mode=ro", sqlite::OpenMode::kReadOnly, sqlite::Trust::kUntrusted);
}

Result<std::optional<std::int64_t>> count_table_rows(sqlite::Database& db, std::string_view table) {
  const std::string quoted_name = sqlite::quote_identifier(table);
  auto lookup = TRY_WRAP(db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"),
                         "look up table " + quoted_name);
  TRY_WRAP(lookup.bind(1, table), "look up table " + quoted_name);
  if (!TRY_WRAP(lookup.step(), "look up table " + quoted_name)) return fail("look up table " + quoted_name + ": no row");
  if (lookup.column_int64(0) == 0) return std::optional<std::int64_t>();
  auto count = TRY_WRAP(db.prepare("SELECT count(*) FROM " + quoted_name), "count rows of " + quoted_name);
  if (!TRY_WRAP(count.step(), "count rows of " + quoted_name)) return fail("count rows of " + quoted_name + ": no row");
  return std::optional<std::int64_t>(count.column_int64(0));
}

bool has_column(sqlite::Database& db, std::string_view table, std::string_view column) {
  auto probe = db.prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2 COLLATE NOCASE");
  if (!probe || !probe->bind(1, table) || !probe->bind(2, column)) return false;
  const auto row = probe->step();
  return row && *row && probe->column_int64(0) > 0;
}

}  // namespace tobrin::unback::common
