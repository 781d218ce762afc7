/*
 * Exercises the SQLite wrapper on real files in temporary folders: URI building, identifier
 * quoting, open modes, header detection and binding. Where a test needs an existing database, an
 * inner scope creates it and closes the connection before the file is looked at again. MUST aborts
 * the run if a setup step fails, while calls expected to fail keep their Result and inspect it.
 */
#include "base/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/test_util/temp_dir.h"

namespace tobrin::sqlite {
namespace {

namespace fs = std::filesystem;

TEST(SqliteTest, UriEscapesOnlyWhatSqliteReads) {
  // The space stays as it is, and so do the UTF-8 bytes below; '%', '#' and '?' are the characters
  // that would change how the path is read.
  EXPECT_EQ(file_uri("/a/50% #1?/b.db"), "file:///a/50%25 %231%3f/b.db");
  EXPECT_EQ(file_uri("rel/x.db"), "file:rel/x.db");
  EXPECT_EQ(file_uri("/\xE4\xB8\xAD/x.db"), "file:///\xE4\xB8\xAD/x.db");
}

TEST(SqliteTest, IdentifiersAreQuotedWithInnerQuotesDoubled) {
  EXPECT_EQ(quote_identifier("PLBatteryAgent_EventBackward_Battery"), "\"PLBatteryAgent_EventBackward_Battery\"");
  EXPECT_EQ(quote_identifier("x\"; drop table t; --"), "\"x\"\"; drop table t; --\"");
}

TEST(SqliteTest, PathsWithUriCharactersOpenTheirOwnFile) {
  test_util::TempDir dir;
  // The first name holds all three special characters, the second looks like an escape already and
  // must not be decoded to "a?b", and the third has bytes above 0x7f.
  for (const std::string folder : {"50% #1?", "a%3fb", "\xE4\xB8\xAD\xE6\x96\x87 x"}) {
    const fs::path db_path = dir.path() / folder / "t.db";
    // SQLite creates the database file but not the folders above it.
    fs::create_directories(db_path.parent_path());
    {
      auto db = MUST(Database::open(db_path.string(), OpenMode::kCreate));
      MUST(db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('" + folder + "')"));
    }
    // Opened in the default mode, which does not create files, so a path that went elsewhere on
    // creation could not pass unnoticed. The stored folder name proves it is the same database.
    auto db = MUST(Database::open(db_path.string()));
    auto st = MUST(db.prepare("SELECT v FROM t"));
    ASSERT_TRUE(MUST(st.step())) << folder;
    EXPECT_EQ(st.column_text(0), folder);
  }
  // Nothing was created beside the folders the test made.
  std::size_t entries = 0;
  // Each of the three folders should hold its one t.db. A path cut at '?' or '#' would leave a
  // file somewhere else or share one.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 3u);
}

TEST(SqliteTest, ReadOnlyOpenOfMissingFileFailsAndCreatesNothing) {
  test_util::TempDir dir;
  const fs::path missing = dir.path() / "missing.db";
  auto db = Database::open(missing.string());
  EXPECT_FALSE(db.has_value());
  EXPECT_FALSE(fs::exists(missing));
}

// The header is what tells a database from a file that only bears its name
// (still encrypted, cut short, or something else).
TEST(SqliteTest, OnlyFilesThatBeginWithTheHeaderAreDatabases) {
  test_util::TempDir dir;
  const std::string db = dir.file("real.db");
  {
    auto d = MUST(Database::open(db, OpenMode::kCreate));
    // SQLite writes the header with the first change, so merely opening a new database would leave
    // an empty file.
    MUST(d.exec("CREATE TABLE t(x)"));
  }
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
  };
  EXPECT_TRUE(has_file_header(db));
  EXPECT_TRUE(has_file_header(write("header-only.db", kFileHeader)));
  // Fifteen bytes are one short of the header, which ends in a zero byte.
  EXPECT_FALSE(has_file_header(write("short.db", kFileHeader.substr(0, 15))));
  EXPECT_FALSE(has_file_header(write("random.db", std::string(4096, '\x5a'))));
  // The visible words match, but a space stands where the header has its zero byte.
  EXPECT_FALSE(has_file_header(write("text.db", "SQLite format 3 and then some words")));
  EXPECT_FALSE(has_file_header(write("empty.db", "")));
  EXPECT_FALSE(has_file_header(dir.file("missing.db")));
  // A directory may open as a stream, but reading from it fails.
  EXPECT_FALSE(has_file_header(dir.path().string()));
}

TEST(SqliteTest, ReadOnlyConnectionRefusesWrites) {
  test_util::TempDir dir;
  const fs::path path = dir.path() / "t.db";
  {
    auto db = MUST(Database::open(path.string(), OpenMode::kCreate));
    MUST(db.exec("CREATE TABLE t(v INTEGER)"));
  }
  auto db = MUST(Database::open(path.string()));
  // The open itself succeeds; the refusal comes when the write is run.
  auto r = db.exec("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("readonly"), std::string::npos) << r.error().text();
}

TEST(SqliteTest, BoundTextAndBlobsRoundTrip) {
  test_util::TempDir dir;
  auto db = MUST(Database::open((dir.path() / "t.db").string(), OpenMode::kCreate));
  MUST(db.exec("CREATE TABLE t(a TEXT, b BLOB, c INTEGER)"));
  // ?1 is used twice, so one bound text fills both the TEXT and the BLOB column.
  auto ins = MUST(db.prepare("INSERT INTO t VALUES(?1, CAST(?1 AS BLOB), ?2)"));
  // The length 8 is explicit because the zero byte after "it's" would otherwise end the string at
  // 4.
  const std::string text("it's\0\"x\"", 8);
  MUST(ins.bind(1, text));
  MUST(ins.bind(2, std::int64_t{-7}));
  EXPECT_FALSE(MUST(ins.step()));
  auto st = MUST(db.prepare("SELECT a, b, c, NULL FROM t"));
  ASSERT_TRUE(MUST(st.step()));
  EXPECT_EQ(st.column_text(0), text);
  EXPECT_EQ(st.column_blob(1).size(), 8u);
  EXPECT_EQ(st.column_int64(2), -7);
  EXPECT_TRUE(st.column_is_null(3));
  EXPECT_FALSE(MUST(st.step()));
  // Bad SQL is reported by prepare(), before there is a statement to step.
  EXPECT_FALSE(db.prepare("SELEC nothing").has_value());
}

}  // namespace
}  // namespace tobrin::sqlite
