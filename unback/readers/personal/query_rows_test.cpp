#include "unback/readers/personal/query_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_util/python_db.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::personal {
namespace {

namespace fs = std::filesystem;

// 500 rows over many 1 KiB pages, the last page overwritten with garbage:
// rows stream from the first pages, then a step fails.
fs::path damaged_db(const test_util::TempDir& dir) {
  const fs::path path = dir.path() / "damaged.db";
  test_util::make_python_db(path,
                            "PRAGMA page_size = 1024; CREATE TABLE t(x TEXT);"
                            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
                            "INSERT INTO t SELECT printf('%0200d', i) FROM n;");
  const auto size = fs::file_size(path);
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(size - 1024));
  const std::string garbage(1024, '\xff');
  f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  return path;
}

// Rows that came before the damage do not make the read a success.
TEST(ForEachRow, AStepErrorAfterRowsFailsTheQuery) {
  test_util::TempDir dir("query-rows");
  const fs::path path = damaged_db(dir);
  auto db = common::open_backup_sqlite(path.string());
  ASSERT_TRUE(db);
  int rows = 0;
  const auto ran = for_each_row(*db, {"SELECT x FROM t", {}}, [&](const sqlite::Statement&) { ++rows; });
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 500);
  ASSERT_FALSE(ran);
  EXPECT_NE(ran.error().text().find("malformed"), std::string::npos) << ran.error().text();
}

}  // namespace
}  // namespace tobrin::unback::personal
