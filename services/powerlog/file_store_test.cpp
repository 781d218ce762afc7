#include "services/powerlog/file_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "services/powerlog/store_lock.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void touch(const fs::path& p, std::string_view bytes = "x") { std::ofstream(p) << bytes; }

void set_mtime(const fs::path& p, int seconds_ago) {
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

// A real SQLite file made by Python's sqlite3, so the check is not judged by our own wrapper.
void make_database(const fs::path& p, bool with_table = true) {
  std::string sql = with_table ? "create table PLBatteryAgent_EventBackward_Battery(ID integer primary key, timestamp real)"
                               : "pragma user_version = 1";
  auto r = test_util::run_program({"/usr/bin/python3", "-c",
                                   "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute(sys.argv[2]); "
                                   "c.commit(); c.close()",
                                   p.string(), sql});
  ASSERT_EQ(r.exit_code, 0);
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PowerlogFileNameTest, NamesAreReadIntoRecords) {
  struct Case {
    std::string name;
    bool record;
    std::string date, time;
  } cases[] = {
      {"powerlog_2024-05-01_09-41_6A3F01C2.PLSQL", true, "2024-05-01", "09-41"},
      {"powerlog_2024-05-01_6A3F01C2.PLSQL", true, "2024-05-01", ""},
      {"powerlog_2024-05-01_9-41_6A3F01C2.PLSQL", true, "2024-05-01", ""},  // third field is no time
      {"powerlog_2024-05-01_09-41.PLSQL", true, "2024-05-01", ""},         // a time needs four fields
      {"powerlog_2024-05-01.PLSQL", true, "2024-05-01", ""},
      {"powerlog_2024-05-01extra.PLSQL", true, "2024-05-01", ""},          // two fields: joined date
      {"powerlog_2024-5-01.PLSQL", false, "", ""},
      {"powerlog_x2024-05-01.PLSQL", false, "", ""},
      {"powerlog_2024-05-01_09-41_6A3F01C2.plsql", false, "", ""},
      {"powerlog_2024-05-01_09-41_6A3F01C2.PLSQL.gz", false, "", ""},
      {"powerlog_2024-05-01_09-41_6A3F01C2.PLSQL.part", false, "", ""},
      {"Powerlog_2024-05-01_6A3F01C2.PLSQL", false, "", ""},
      {"powerlog.PLSQL", false, "", ""},
      {"catalogue.json", false, "", ""},
  };
  test_util::TempDir dir;
  for (const auto& c : cases) {
    touch(dir / c.name);
    auto rec = parse_powerlog_file_name(dir.path(), fs::directory_entry(dir / c.name));
    ASSERT_TRUE(rec) << c.name;
    ASSERT_EQ(rec->has_value(), c.record) << c.name;
    if (!c.record) continue;
    EXPECT_EQ((*rec)->file_name, c.name);
    EXPECT_EQ((*rec)->file_path, (dir / c.name).string());
    EXPECT_EQ((*rec)->date_text, c.date) << c.name;
    EXPECT_EQ((*rec)->time_text, c.time) << c.name;
    EXPECT_EQ((*rec)->has_time, !c.time.empty()) << c.name;
  }
}

TEST(PowerlogFileNameTest, ADirectoryIsNoRecordAndAVanishedFileIsAnError) {
  test_util::TempDir dir;
  fs::create_directory(dir / "powerlog_2024-05-01_6A3F01C2.PLSQL");
  auto d = parse_powerlog_file_name(dir.path(), fs::directory_entry(dir / "powerlog_2024-05-01_6A3F01C2.PLSQL"));
  ASSERT_TRUE(d);
  EXPECT_FALSE(d->has_value());

  touch(dir / "powerlog_2024-05-02_6A3F01C2.PLSQL");
  fs::directory_entry entry(dir / "powerlog_2024-05-02_6A3F01C2.PLSQL");
  fs::remove(entry.path());
  EXPECT_FALSE(parse_powerlog_file_name(dir.path(), entry));
}

TEST(PowerlogPruneTest, OneFilePerDateSurvives) {
  struct File {
    std::string name;
    int seconds_ago;
  };
  struct Case {
    std::string what;
    std::vector<File> files;
    std::vector<std::string> kept;
  } cases[] = {
      {"an untimed file beats every timed one",
       {{"powerlog_2024-05-01_09-41_A.PLSQL", 1}, {"powerlog_2024-05-01_B.PLSQL", 100}, {"powerlog_2024-05-01_23-59_C.PLSQL", 1}},
       {"powerlog_2024-05-01_B.PLSQL"}},
      {"of two untimed files the later modified stays",
       {{"powerlog_2024-05-01_A.PLSQL", 10}, {"powerlog_2024-05-01_B.PLSQL", 100}},
       {"powerlog_2024-05-01_A.PLSQL"}},
      {"equal modification times: the greater name stays",
       {{"powerlog_2024-05-01_A.PLSQL", 50}, {"powerlog_2024-05-01_B.PLSQL", 50}},
       {"powerlog_2024-05-01_B.PLSQL"}},
      {"only timed files: the greatest time stays",
       {{"powerlog_2024-05-01_23-10_A.PLSQL", 1}, {"powerlog_2024-05-01_09-41_B.PLSQL", 1000}},
       {"powerlog_2024-05-01_23-10_A.PLSQL"}},
      {"equal times fall back to the later modification",
       {{"powerlog_2024-05-01_09-41_A.PLSQL", 10}, {"powerlog_2024-05-01_09-41_B.PLSQL", 100}},
       {"powerlog_2024-05-01_09-41_A.PLSQL"}},
      {"dates apart and unrecognised files stay",
       {{"powerlog_2024-05-01_A.PLSQL", 1}, {"powerlog_2024-05-02_B.PLSQL", 1}, {"other.PLSQL", 1}, {"catalogue", 1}},
       {"catalogue", "other.PLSQL", "powerlog_2024-05-01_A.PLSQL", "powerlog_2024-05-02_B.PLSQL"}},
  };
  for (const auto& c : cases) {
    test_util::TempDir dir;
    for (const auto& f : c.files) {
      touch(dir / f.name);
      set_mtime(dir / f.name, f.seconds_ago);
    }
    ASSERT_TRUE(prune_powerlog_files(dir.path())) << c.what;
    EXPECT_EQ(names_in(dir.path()), c.kept) << c.what;
  }
}

TEST(PowerlogPruneTest, AMissingFolderIsAnError) {
  test_util::TempDir dir;
  EXPECT_FALSE(prune_powerlog_files(dir / "absent"));
}

TEST(PowerlogInstallTest, ReplacesInOneRenameAndCleansUpOnFailure) {
  test_util::TempDir dir;
  touch(dir / "a.PLSQL.part", "new");
  touch(dir / "a.PLSQL", "old");
  ASSERT_TRUE(install_powerlog_file(dir / "a.PLSQL.part", dir / "a.PLSQL"));
  std::ifstream in(dir / "a.PLSQL");
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "new");
  EXPECT_FALSE(fs::exists(dir / "a.PLSQL.part"));

  touch(dir / "b.PLSQL.part");
  EXPECT_FALSE(install_powerlog_file(dir / "b.PLSQL.part", dir / "absent" / "b.PLSQL"));
  EXPECT_FALSE(fs::exists(dir / "b.PLSQL.part"));
}

TEST(PowerlogSweepTest, EmptyAndUnusableDatabasesGoOthersStay) {
  test_util::TempDir dir;
  touch(dir / "powerlog_2024-05-01_empty.PLSQL", "");
  touch(dir / "powerlog_2024-05-02_text.PLSQL", "not a database at all, just some words");
  make_database(dir / "powerlog_2024-05-03_tableless.PLSQL", false);
  make_database(dir / "powerlog_2024-05-04_good.PLSQL");
  make_database(dir / "unrecognised.PLSQL");
  fs::create_directory(dir / "folder.PLSQL");
  touch(dir / "notes.txt", "");
  touch(dir / "powerlog_2024-05-05_A.PLSQL.part");

  sweep_invalid_powerlog_files(dir.path());
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"folder.PLSQL", "notes.txt", "powerlog_2024-05-04_good.PLSQL",
                                      "powerlog_2024-05-05_A.PLSQL.part", "unrecognised.PLSQL"}));
  remove_leftover_part_files(dir.path());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder.PLSQL", "notes.txt", "powerlog_2024-05-04_good.PLSQL",
                                                            "unrecognised.PLSQL"}));
  EXPECT_TRUE(is_usable_powerlog_db(dir / "powerlog_2024-05-04_good.PLSQL"));
  EXPECT_FALSE(is_usable_powerlog_db(dir / "absent.PLSQL"));
}

TEST(PowerlogStoreLockTest, AWaitingWriterHoldsBackNewReaders) {
  StoreLock lock;
  lock.lock_shared();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    std::unique_lock<StoreLock> hold(lock);
    written = true;
  });
  // Once the writer waits, a new reader is refused; a reader-preferring lock would admit it for ever.
  bool held_back = false;
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (!lock.try_lock_shared()) {
      held_back = true;
      break;
    }
    lock.unlock_shared();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(held_back);
  EXPECT_FALSE(written);
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(written);
}

}  // namespace
}  // namespace tobrin::services::powerlog
