#include "sqlite/sqlite.h"
#include "base/unique_fd.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/test_util/temp_dir.h"

namespace tobrin::sqlite {
namespace {

namespace fs = std::filesystem;

TEST(SqliteTest, UriEscapesOnlyWhatSqliteReads) {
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
  for (const std::string folder : {"50% #1?", "a%3fb", "\xE4\xB8\xAD\xE6\x96\x87 x"}) {
    const fs::path db_path = dir.path() / folder / "t.db";
    fs::create_directories(db_path.parent_path());
    {
      auto db = MUST(Database::open(db_path.string(), OpenMode::kCreate));
      MUST(db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES('" + folder + "')"));
    }
    auto db = MUST(Database::open(db_path.string()));
    auto st = MUST(db.prepare("SELECT v FROM t"));
    ASSERT_TRUE(MUST(st.step())) << folder;
    EXPECT_EQ(st.column_text(0), folder);
  }
  // Nothing was created beside the folders the test made.
  std::size_t entries = 0;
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
    MUST(d.exec("CREATE TABLE t(x)"));
  }
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.file(name);
  };
  const auto has_file_header = [](const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return sqlite::has_file_header(fd.get());
  };
  EXPECT_TRUE(has_file_header(db));
  EXPECT_TRUE(has_file_header(write("header-only.db", kFileHeader)));
  EXPECT_FALSE(has_file_header(write("short.db", kFileHeader.substr(0, 15))));
  EXPECT_FALSE(has_file_header(write("random.db", std::string(4096, '\x5a'))));
  EXPECT_FALSE(has_file_header(write("text.db", "SQLite format 3 and then some words")));
  EXPECT_FALSE(has_file_header(write("empty.db", "")));
  EXPECT_FALSE(has_file_header(dir.file("missing.db")));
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
  auto r = db.exec("INSERT INTO t VALUES(1)");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("readonly"), std::string::npos) << r.error().text();
}

TEST(SqliteTest, BoundTextAndBlobsRoundTrip) {
  test_util::TempDir dir;
  auto db = MUST(Database::open((dir.path() / "t.db").string(), OpenMode::kCreate));
  MUST(db.exec("CREATE TABLE t(a TEXT, b BLOB, c INTEGER)"));
  auto ins = MUST(db.prepare("INSERT INTO t VALUES(?1, CAST(?1 AS BLOB), ?2)"));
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
  EXPECT_FALSE(db.prepare("SELEC nothing").has_value());
}

// Endless unless something stops it: one step that never returns, and a
// statement that hands out rows for ever.
constexpr std::string_view kEndlessCount =
    "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT count(*) FROM r";
constexpr std::string_view kEndlessRows = "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r";

// A file a device might send: a plain table beside a view and a virtual
// table that stand where a reader expects tables.
fs::path hostile_file(const fs::path& dir) {
  const fs::path path = dir / "hostile.db";
  auto db = MUST(Database::open(path.string(), OpenMode::kCreate));
  MUST(db.exec("CREATE TABLE handle(ROWID INTEGER PRIMARY KEY, id TEXT);"
               "INSERT INTO handle(id) VALUES('+15550100');"
               "CREATE VIEW message AS " + std::string(kEndlessCount) + ";"
               "CREATE VIEW chat AS SELECT ROWID, id FROM handle;"
               "CREATE VIRTUAL TABLE attachment USING fts5(filename);"
               "INSERT INTO attachment VALUES('a.jpg');"));
  return path;
}

TEST(SqliteTest, UntrustedFileRefusesViewsAndVirtualTablesWhereATableIsNamed) {
  test_util::TempDir dir;
  const fs::path path = hostile_file(dir.path());
  struct Case {
    std::string_view sql;
    std::string_view refusal;
    bool endless;
  };
  // SQLite reports the last of its complaints: for a view with a recursive
  // query that is its query's name, not the view's.
  for (const Case& c : {Case{"SELECT count(*) FROM message", "sqlite: prepare: no such table: main.r", true},
                        Case{"SELECT id FROM chat", "access to view \"chat\" prohibited", false},
                        Case{"SELECT h.id FROM handle h JOIN chat c ON c.ROWID = h.ROWID", "access to view", false},
                        Case{"SELECT filename FROM attachment", "no such module: fts5", false}}) {
    // This program's own files may hold them.
    auto own = MUST(Database::open(path.string()));
    auto st = MUST(own.prepare(c.sql));
    if (!c.endless) {
      EXPECT_TRUE(MUST(st.step())) << c.sql;
    }

    auto untrusted = MUST(Database::open(path.string(), OpenMode::kReadOnly, Trust::kUntrusted));
    auto refused = untrusted.prepare(c.sql);
    ASSERT_FALSE(refused.has_value()) << c.sql;
    EXPECT_NE(refused.error().text().find(c.refusal), std::string::npos) << refused.error().text();
  }
  // Its real tables and column probes still read.
  auto db = MUST(Database::open(path.string(), OpenMode::kReadOnly, Trust::kUntrusted));
  auto st = MUST(db.prepare("SELECT id FROM handle"));
  ASSERT_TRUE(MUST(st.step()));
  EXPECT_EQ(st.column_text(0), "+15550100");
  auto probe = MUST(db.prepare("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ?"));
  MUST(probe.bind(1, "handle"));
  MUST(probe.bind(2, "id"));
  ASSERT_TRUE(MUST(probe.step()));
  EXPECT_EQ(probe.column_int64(0), 1);
}

TEST(SqliteTest, UntrustedFileRunsNothingOfItsSchemaWithTrust) {
  test_util::TempDir dir;
  const fs::path path = hostile_file(dir.path());
  auto db = MUST(Database::open(path.string(), OpenMode::kReadWrite, Trust::kUntrusted));
  auto trusted = MUST(db.prepare("PRAGMA trusted_schema"));
  ASSERT_TRUE(MUST(trusted.step()));
  EXPECT_EQ(trusted.column_int64(0), 0);
  // Defensive: even a writable connection cannot rewrite the schema by hand.
  EXPECT_FALSE(db.exec("PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x' WHERE name = 'handle'"));
  auto own = MUST(Database::open(path.string()));
  auto st = MUST(own.prepare("SELECT sql FROM sqlite_master WHERE name = 'handle'"));
  ASSERT_TRUE(MUST(st.step()));
  EXPECT_EQ(st.column_text(0), "CREATE TABLE handle(ROWID INTEGER PRIMARY KEY, id TEXT)");
}

TEST(SqliteTest, UntrustedStatementStopsAtItsStepLimitAndAResetStartsAfresh) {
  test_util::TempDir dir;
  const fs::path path = hostile_file(dir.path());
  auto db = MUST(Database::open(path.string(), OpenMode::kReadOnly, Trust::kUntrusted));
  db.set_step_limit_ForTesting(2'000'000);
  for (std::string_view sql : {kEndlessCount, kEndlessRows}) {
    auto st = MUST(db.prepare(sql));
    std::int64_t rows = 0;
    Result<bool> more = true;
    while (more && *more) {
      more = st.step();
      rows += more && *more;
    }
    ASSERT_FALSE(more.has_value()) << sql;
    EXPECT_EQ(more.error().text(), "sqlite: step: the statement ran past its step limit of 2000000 steps");
    EXPECT_LT(rows, 2'000'000) << sql;
  }
  // A run of about half the limit, three times over: the limit is per run.
  auto st = MUST(db.prepare("WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 50000) "
                            "SELECT count(*) FROM r"));
  for (int run = 0; run < 3; ++run) {
    ASSERT_TRUE(MUST(st.step())) << run;
    EXPECT_EQ(st.column_int64(0), 50'000);
    MUST(st.reset());
  }
}

TEST(SqliteTest, WatchedStatementStopsWhenItsContextEnds) {
  test_util::TempDir dir;
  const fs::path path = hostile_file(dir.path());
  // A connection of this program's own files has no limit; only its context stops it.
  auto db = MUST(Database::open(path.string()));
  CancelScope scope(Context::background());
  db.watch(scope.context());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scope.cancel();
  });
  auto st = MUST(db.prepare(kEndlessCount));
  const auto started = std::chrono::steady_clock::now();
  auto r = st.step();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is_cancelled()) << r.error().text();
  EXPECT_EQ(r.error().text(), "sqlite: step: operation cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  db.watch(Context::background().with_timeout(std::chrono::milliseconds(50)));
  auto late = MUST(db.prepare(kEndlessRows));
  Result<bool> more = true;
  while (more && *more) more = late.step();
  ASSERT_FALSE(more.has_value());
  EXPECT_TRUE(more.error().is_timeout()) << more.error().text();
}

}  // namespace
}  // namespace tobrin::sqlite
