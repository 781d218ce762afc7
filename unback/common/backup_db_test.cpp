/*
 * Checks the database helpers against real files and links in a fresh temporary folder for each
 * test. make_db writes a database through a writable connection, and the code under test then
 * reaches it by path, through a tree or by an open connection. Several tests run a table of cases,
 * with the case's name in the failure message. The cases keep three outcomes apart: nothing there,
 * an answer, and an error whose text names the step or the file.
 */
#include "unback/common/backup_db.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/confined_dir.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::common {
namespace {

namespace fs = std::filesystem;

void make_db(const fs::path& path, const std::string& sql) {
  // SQLite creates a missing file but not the folders above it.
  fs::create_directories(path.parent_path());
  auto db = MUST(sqlite::Database::open(path.string(), sqlite::OpenMode::kCreate));
  MUST(db.exec(sql));
}

// Turns a failure into nullopt, so one comparison checks both success and value: a probe that
// failed does not pass for one that answered false.
template <class T>
std::optional<T> value_of(const Result<T>& r) {
  return r ? std::optional<T>(*r) : std::nullopt;
}

TEST(BackupDbTest, ExistingFileTable) {
  test_util::TempDir dir;
  std::ofstream(dir / "f") << "x";
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "link");
  // The target is never made; stat follows the link and fails, so the entry counts as not
  // existing.
  fs::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_TRUE(is_existing_file((dir / "f").string()));
  EXPECT_TRUE(is_existing_file((dir / "link").string()));
  EXPECT_FALSE(is_existing_file((dir / "d").string()));
  EXPECT_FALSE(is_existing_file((dir / "dangling").string()));
  EXPECT_FALSE(is_existing_file((dir / "missing").string()));
  EXPECT_FALSE(is_existing_file(""));
}

TEST(BackupDbTest, OpensTreeDatabasesReadOnlyWhateverTheirFolderNames) {
  test_util::TempDir dir;
  // "%", "#" and "?" have a meaning of their own in a URI, and the second name holds bytes beyond
  // ASCII. A path cut at one of them would lead to another file.
  for (const std::string folder : {"50% #1?", "\xE6\x95\xB0\xE6\x8D\xAE", "plain"}) {
    const fs::path path = dir.path() / folder / "sms.db";
    // The row holds the folder's own name, so reading it back proves that the database of this
    // very folder was opened.
    make_db(path, "CREATE TABLE message(text TEXT); INSERT INTO message VALUES('" + folder + "')");
    auto db = MUST(open_backup_sqlite(path.string()));
    EXPECT_NE(db.uri().find("mode=ro"), std::string::npos);
    auto st = MUST(db.prepare("SELECT text FROM message"));
    ASSERT_TRUE(MUST(st.step()));
    EXPECT_EQ(st.column_text(0), folder);
    EXPECT_FALSE(db.exec("DELETE FROM message").has_value());
  }
}

TEST(BackupDbTest, BackslashesBecomeSlashes) {
  test_util::TempDir dir;
  make_db(dir.path() / "a" / "b.db", "CREATE TABLE t(x)");
  const std::string path = dir.path().string() + "\\a\\b.db";
  auto db = MUST(open_backup_sqlite(path));
  // Compares the whole URI, which holds while the temporary folder's path has no character that
  // file_uri escapes.
  EXPECT_EQ(db.uri(), "file://" + dir.path().string() + "/a/b.db?mode=ro");
}

TEST(BackupDbTest, MissingDatabaseErrsAndStaysMissing) {
  test_util::TempDir dir;
  const fs::path path = dir.path() / "Library" / "missing.db";
  // The parent folder exists, so nothing but the open mode keeps SQLite from creating the file.
  fs::create_directories(path.parent_path());
  EXPECT_FALSE(open_backup_sqlite(path.string()).has_value());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(path.string() + "-journal"));
}

TEST(BackupDbTest, CountTableRows) {
  test_util::TempDir dir;
  const fs::path path = dir.path() / "t.db";
  make_db(path,
          "CREATE TABLE sources(x); CREATE TABLE empty(x); CREATE TABLE \"we\"\"ird\"(x);"
          "INSERT INTO sources VALUES(1),(2),(3); INSERT INTO \"we\"\"ird\" VALUES(1)");
  auto db = MUST(open_backup_sqlite(path.string()));
  EXPECT_EQ(MUST(count_table_rows(db, "sources")), std::optional<std::int64_t>(3));
  EXPECT_EQ(MUST(count_table_rows(db, "empty")), std::optional<std::int64_t>(0));
  EXPECT_EQ(MUST(count_table_rows(db, "we\"ird")), std::optional<std::int64_t>(1));
  EXPECT_EQ(MUST(count_table_rows(db, "missing")), std::nullopt);
  // The name is bound as text in the lookup, matches no table and gives nullopt; it does not get
  // as far as the counting statement.
  EXPECT_EQ(MUST(count_table_rows(db, "sources\" ; DROP TABLE sources; --")), std::nullopt);
}

TEST(BackupDbTest, HasColumnAnswersByTheTablesOwnColumns) {
  test_util::TempDir dir;
  const fs::path path = dir.path() / "t.db";
  make_db(path, "CREATE TABLE Friend(userName TEXT, type INTEGER);");
  auto db = MUST(open_backup_sqlite(path.string()));
  struct Case {
    std::string table, column;
    bool has;
  };
  for (const Case& c : std::vector<Case>{{"Friend", "userName", true},
                                         {"Friend", "type", true},
                                         {"Friend", "typeExt", false},
                                         {"Friend", "USERNAME", true},  // SQLite names match in any case
                                         {"missing", "userName", false},
                                         {"Friend\" ; DROP TABLE Friend; --", "userName", false}})
    EXPECT_EQ(value_of(has_column(db, c.table, c.column)), std::optional(c.has)) << c.table << "." << c.column;
}

// Both outcomes are allowed, since SQLite may open a file without reading it. Once open, the first
// statement count_table_rows runs is the lookup in has_table, so the error names that step and not
// the counting.
TEST(BackupDbTest, CountOnADamagedFileNamesTheStep) {
  test_util::TempDir dir;
  std::ofstream(dir / "bad.db") << std::string(4096, 'x');
  auto db = open_backup_sqlite((dir / "bad.db").string());
  if (!db) GTEST_SUCCEED() << "refused at the open";
  else {
    auto r = count_table_rows(*db, "t");
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("look up table \"t\""), std::string::npos) << r.error().text();
  }
}

// No row and an empty text both give "", so callers should expect a text that is not empty.
std::string first_text(sqlite::Database& db, const std::string& sql) {
  auto st = MUST(db.prepare(sql));
  return MUST(st.step()) ? st.column_text(0) : std::string();
}

// A tree whose databases are reached in every way a tree may hold them, and
// a database beside it that no tree path may reach.
TEST(BackupDbTest, TreeDatabasesOpenOnlyBeneathTheirTree) {
  test_util::TempDir dir;
  const fs::path tree = dir / "rec_unback";
  const fs::path outside = dir / "outside";
  make_db(outside / "private.db", "CREATE TABLE message(text TEXT); INSERT INTO message VALUES('outside')");
  make_db(tree / "var/mobile/Library/SMS/sms.db", "CREATE TABLE message(text TEXT); INSERT INTO message VALUES('inside')");
  fs::create_directories(tree / "links");
  fs::create_symlink("../var/mobile/Library/SMS/sms.db", tree / "links/inside.db");
  fs::create_symlink(outside / "private.db", tree / "links/absolute.db");
  // A relative target is resolved from the link's own folder: from links, the first ".." gives the
  // tree and the second the folder that holds `outside`.
  fs::create_symlink("../../outside/private.db", tree / "links/relative.db");
  // Here the link is a folder on the way, and the last part of the path is a plain file.
  fs::create_symlink(outside, tree / "links/folder");
  // A real folder, so that "links/sub/../../../outside" can be walked: the three ".." lead to
  // links, to the tree and then out of it.
  fs::create_directories(tree / "links/sub");

  struct Case {
    std::string_view rel;
    bool reached;
  };
  for (const Case& c : {Case{"var/mobile/Library/SMS/sms.db", true}, Case{"links/inside.db", true},
                        Case{"links/absolute.db", false}, Case{"links/relative.db", false},
                        Case{"links/folder/private.db", false}, Case{"links/sub/../../../outside/private.db", false},
                        Case{"links/sub", false}, Case{"var/mobile/Library/SMS/missing.db", false}}) {
    EXPECT_EQ(is_tree_file(tree.string(), c.rel), c.reached) << c.rel;
    auto db = open_tree_sqlite(tree.string(), c.rel);
    if (!c.reached) {
      // A folder resolves; SQLite then refuses it.
      if (db) {
        // No case outside the tree may yield a readable message table, whether the open fails or
        // only the first statement does.
        EXPECT_FALSE(db->prepare("SELECT 1 FROM message").has_value()) << c.rel;
      }
      continue;
    }
    ASSERT_TRUE(db.has_value()) << c.rel << ": " << db.error().text();
    // The two databases differ only in this text, so it tells which one was read.
    EXPECT_EQ(first_text(*db, "SELECT text FROM message"), "inside") << c.rel;
  }
  for (std::string_view rel : {"links/absolute.db", "links/relative.db", "links/folder/private.db"}) {
    auto path = tree_file_path(tree.string(), rel);
    ASSERT_FALSE(path.has_value()) << rel;
    // The error must count as missing, because open_tree_data turns just that kind into "not
    // held"; with another kind these links would be reported as unreadable data.
    EXPECT_TRUE(is_missing(path.error())) << path.error().text();
  }
}

TEST(BackupDbTest, AViewWhereATableBelongsIsRefusedAndCountsAsNoTable) {
  test_util::TempDir dir;
  // The view's recursion has no end, so a statement that ran it would not finish by itself.
  // Reading it must fail at the prepare, and count_table_rows must not reach it, as has_table
  // accepts only entries of type 'table'.
  make_db(dir / "sms.db",
          "CREATE TABLE handle(ROWID INTEGER PRIMARY KEY, id TEXT);"
          "CREATE VIEW message AS WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
          "SELECT x AS ROWID, '' AS text FROM r");
  auto db = MUST(open_backup_sqlite((dir / "sms.db").string()));
  EXPECT_FALSE(db.prepare("SELECT ROWID, text FROM message").has_value());
  EXPECT_EQ(MUST(count_table_rows(db, "message")), std::nullopt);
  // A real table on the same connection still answers, and its 0 rows differ from the nullopt of
  // the view.
  EXPECT_EQ(MUST(count_table_rows(db, "handle")), std::optional<std::int64_t>(0));
}

// What a tree holds where a reader looks: absent is nothing to read, every
// other failure carries the words the read-failure message is found by and
// names the file.
TEST(BackupDbTest, TreeDataIsAbsentOrReadableOrSaysItCannotBeRead) {
  test_util::TempDir dir;
  const fs::path tree = dir / "tree";
  make_db(tree / "good.db", "CREATE TABLE t(a, b); INSERT INTO t VALUES(1, 2)");
  fs::create_directories(tree / "folder.db");
  fs::create_symlink(dir / "outside.db", tree / "outside.db");
  // A sound database, so "absent" for outside.db can come only from the link leaving the tree, not
  // from a bad file.
  make_db(dir / "outside.db", "CREATE TABLE t(a)");
  std::ofstream(tree / "garbage.db") << std::string(4096, 'g');
  // A valid file whose schema page is overwritten.
  make_db(tree / "damaged.db", "CREATE TABLE t(a); CREATE TABLE u(b)");
  {
    // Opened for reading as well, because `out` alone would empty the file.
    std::fstream f(tree / "damaged.db", std::ios::in | std::ios::out | std::ios::binary);
    // An SQLite file starts with a header of 100 bytes. Leaving it whole keeps the file
    // recognizable as a database, while the schema page's contents after it are destroyed.
    f.seekp(100);
    f << std::string(400, '\xee');
  }
  struct Case {
    std::string_view rel;
    enum { kAbsent, kRead, kUnreadable } want;
  };
  for (const Case& c : {Case{"missing.db", Case::kAbsent}, Case{"folder.db", Case::kAbsent},
                        Case{"outside.db", Case::kAbsent}, Case{"good.db", Case::kRead},
                        Case{"garbage.db", Case::kUnreadable}, Case{"damaged.db", Case::kUnreadable}}) {
    // good.db holds the row (1, 2) and gives 3. A tree without the file gives std::int64_t{},
    // which is 0, so the two cannot be confused.
    auto rows = read_tree_data<std::int64_t>(tree.string(), c.rel, [](sqlite::Database& db) -> Result<std::int64_t> {
      auto st = TRY(db.prepare("SELECT a + b FROM t"));
      if (!TRY(st.step())) return fail("no row");
      return st.column_int64(0);
    });
    switch (c.want) {
      case Case::kAbsent:
        EXPECT_EQ(value_of(rows), std::optional<std::int64_t>(0)) << c.rel;
        break;
      case Case::kRead:
        EXPECT_EQ(value_of(rows), std::optional<std::int64_t>(3)) << c.rel;
        break;
      case Case::kUnreadable:
        ASSERT_FALSE(rows) << c.rel;
        // The prefix must name the file of this case, for example "backup data cannot be read:
        // garbage.db: ".
        EXPECT_TRUE(rows.error().text().starts_with(std::string(kUnreadableData) + ": " + std::string(c.rel) + ": "))
            << rows.error().text();
        break;
    }
  }
  // A query the good file cannot answer is as unreadable, and said so once.
  auto wrong = read_tree_data<void>(tree.string(), "good.db", [](sqlite::Database& db) -> Result<void> {
    // Table t has only a and b, so the prepare fails and TRY returns its error at once; the line
    // below does not run.
    TRY(db.prepare("SELECT c FROM t"));
    return fail(unreadable_data("good.db", Error("never reached")));
  });
  ASSERT_FALSE(wrong);
  // The exact text shows that read_tree_data put the words and the file's name in front once.
  EXPECT_EQ(wrong.error().text(), std::string(kUnreadableData) + ": good.db: sqlite: prepare: no such column: c");
  // The cause already carries the words, so it comes back unchanged and "x" does not appear in it.
  EXPECT_EQ(unreadable_data("x", wrong.error()).text(), wrong.error().text());
}

TEST(BackupDbTest, ColumnProbesAndRequiredColumns) {
  test_util::TempDir dir;
  // `handle` is a view that does have an id column, so the false and the "no table" expected for
  // it below come from its being a view.
  make_db(dir / "t.db",
          "CREATE TABLE message(ROWID INTEGER PRIMARY KEY, text TEXT); CREATE VIEW handle AS SELECT 1 AS id");
  auto db = MUST(open_backup_sqlite((dir / "t.db").string()));
  EXPECT_EQ(value_of(has_column(db, "message", "text")), std::optional(true));
  EXPECT_EQ(value_of(has_column(db, "message", "payload_data")), std::optional(false));
  EXPECT_EQ(value_of(has_column(db, "handle", "id")), std::optional(false));
  EXPECT_EQ(value_of(has_column(db, "missing", "text")), std::optional(false));
  // The quote is part of a bound name that matches no column; pasted into the SQL, the condition
  // would have been true.
  EXPECT_EQ(value_of(has_column(db, "message", "text' OR 1=1 --")), std::optional(false));
  EXPECT_TRUE(require_columns(db, "message", {"ROWID", "text"}));
  // The first entry has `text` before `date`, so the error must pass over the column that exists
  // and name the missing one. The last has no columns and must still fail for its table.
  const struct {
    std::string_view table;
    std::initializer_list<std::string_view> columns;
    const char* text;
  } refused[] = {
      {"message", {"text", "date"}, "table \"message\" has no column \"date\""},
      {"handle", {"id"}, "no table \"handle\""},
      {"chat", {}, "no table \"chat\""},
  };
  for (const auto& r : refused) {
    const auto checked = require_columns(db, r.table, r.columns);
    ASSERT_FALSE(checked) << r.table;
    EXPECT_EQ(checked.error().text(), r.text);
  }
}

}  // namespace
}  // namespace tobrin::unback::common
