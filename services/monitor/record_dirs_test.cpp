// The monitor's folders: name rules, owner markers, and every sweep against
// real processes (a live child, a dead one, a live pid with another start
// time) and an owner the system cannot judge.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "services/monitor/record_dirs.h"
#include "services/monitor/record_words.h"
#include "services/monitor/testing/test_support.h"

namespace tobrin::services::monitor {
namespace {

namespace fs = std::filesystem;
using testing::Child;
using testing::DataFolderTest;

TEST(RecordDirNames, PidFromName) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> pid;
  };
  std::vector<Case> cases = {
      {"2024-05-01_08-30-00-p1234", 1234},   {"2024-05-01_08-30-00-p1234-2", 1234}, {"x-p12a", std::nullopt},
      {"x-p", std::nullopt},                 {"console-2024-p77.log", 77},          {"record-p5-3.json", 5},
      {"a-p1-p2", 2},                        {"p-42-s-3", std::nullopt},            {"no pid", std::nullopt},
      {"dir.d/name-p9", 9},                  {"x-p99999999999999999999", std::nullopt},
      {"x-p7.tar.gz", std::nullopt /* ".gz" dropped, "-p7.tar" has no end after the digits */},
  };
  for (const auto& c : cases) EXPECT_EQ(pid_from_dir_name(c.name), c.pid) << c.name;
  EXPECT_EQ(pid_of_path("/data/2024-05-01_08-30-00-p31/"), 31);
  EXPECT_TRUE(name_has_own_pid("x-p" + std::to_string(current_process_id())));
  EXPECT_FALSE(name_has_own_pid("x-p" + std::to_string(current_process_id()) + "0"));
}

TEST(RecordDirNames, StampsAndConsoleLogs) {
  struct Case {
    const char* name;
    bool record;
  };
  std::vector<Case> cases = {
      {"2024-05-01_08-30-00-p1", true}, {"2024-05-01_08-30-00", true},   {"2024-02-29_23-59-59-p1", true},
      {"2023-02-29_00-00-00-p1", false}, {"2024-13-01_00-00-00", false}, {"2024-04-31_00-00-00", false},
      {"2024-05-01_24-00-00", false},    {"2024-05-01_08-60-00", false}, {"2024-05-01 08-30-00", false},
      {"2024-05-01_08-30-0", false},     {"monitor-parts", false},       {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_record_dir_name(c.name), c.record) << c.name;
  EXPECT_TRUE(is_record_dir_name(record_dir_stamp(std::chrono::system_clock::now())));
  EXPECT_TRUE(is_console_log_name("console-2024-05-01-p3.log"));
  EXPECT_FALSE(is_console_log_name("console-2024.txt"));
  EXPECT_FALSE(is_console_log_name("other-p3.log"));
}

class RecordDirsTest : public DataFolderTest {
 protected:
  void TearDown() override {
    set_process_facts_ForTesting(std::nullopt);
    set_opened_record_path("");
    DataFolderTest::TearDown();
  }
  fs::path make_dir(const std::string& name, std::optional<RecordDirMarker> marker, const fs::path& root = {}) {
    fs::path d = (root.empty() ? data() : root) / name;
    fs::create_directories(d);
    core::testing::spit(d / "content.txt", "x");
    if (marker) {
      nlohmann::json j = {{"pid", marker->pid}, {"createdAt", 1}};
      if (marker->pid_created_at_ms != 0) j["pidCreatedAtMilliSec"] = marker->pid_created_at_ms;
      if (marker->keep_until_exported) j["keepUntilExported"] = true;
      core::testing::spit(d / kMarkerFileName, j.dump());
    }
    return d;
  }
  static RecordDirMarker owner(std::int64_t pid, std::int64_t created = 0) {
    RecordDirMarker m;
    m.pid = pid;
    m.pid_created_at_ms = created;
    return m;
  }
  static void age(const fs::path& p) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  }
  static std::string stamp() { return "2024-05-01_08-30-00"; }
};

TEST_F(RecordDirsTest, MarkersReadBackAndRejectWhatIsNotOne) {
  fs::path d = data() / "m";
  ASSERT_TRUE(write_record_dir_marker(d, "/rec"));
  auto m = read_record_dir_marker(d);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->pid, current_process_id());
  EXPECT_EQ(m->pid_created_at_ms, *process_start_time_ms(current_process_id()));
  EXPECT_EQ(m->record_dir, "/rec");
  EXPECT_GT(m->created_at, 1700000000);
  EXPECT_TRUE(marker_is_ours(*m));
  auto text = nlohmann::json::parse(core::testing::slurp(d / kMarkerFileName));
  EXPECT_EQ(text.size(), 4u) << text.dump();
  for (std::string bad : {"", "not json", "[]", R"({"pid":0})", R"({"pid":"12"})", R"({"pid":1.5})",
                          R"({"pid":1,"recordDir":3})", R"({"pid":1,"keepUntilExported":"yes"})"}) {
    core::testing::spit(d / kMarkerFileName, bad);
    EXPECT_FALSE(read_record_dir_marker(d)) << bad;
  }
  core::testing::spit(d / kMarkerFileName, R"({"pid":5,"createdAt":2})");
  auto minimal = read_record_dir_marker(d);
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->pid_created_at_ms, 0);
  EXPECT_TRUE(minimal->record_dir.empty());
}

TEST_F(RecordDirsTest, OwnersAliveDeadReusedAndUnknown) {
  Child live;
  Child dead;
  dead.end();
  std::int64_t live_start = *process_start_time_ms(live.pid());
  EXPECT_TRUE(process_alive(live.pid(), live_start));
  EXPECT_TRUE(process_alive(live.pid(), 0));
  EXPECT_FALSE(process_alive(live.pid(), live_start + 1000)) << "a reused pid is a dead owner";
  EXPECT_FALSE(process_alive(dead.pid(), 0));
  EXPECT_FALSE(process_alive(0, 0));
  EXPECT_FALSE(process_alive(-3, 0));
  testing::LogCapture logs;
  set_process_facts_ForTesting(ProcessFacts{[](std::int64_t) -> Result<bool> { return fail("proc is unreadable"); }, {}});
  EXPECT_TRUE(process_alive(dead.pid(), 0)) << "what cannot be judged counts as alive";
  ASSERT_EQ(logs.records(log::Level::kWarn).size(), 1u);
  EXPECT_EQ(testing::LogCapture::attr(logs.records(log::Level::kWarn)[0], "pid"), std::to_string(dead.pid()));
  set_process_facts_ForTesting(ProcessFacts{{}, [](std::int64_t) -> Result<std::int64_t> { return fail("no stat"); }});
  EXPECT_TRUE(process_alive(live.pid(), live_start + 1000)) << "an unknown start time counts as alive";
}

TEST_F(RecordDirsTest, StartupSweepRemovesOnlyDeadOwnersData) {
  Child live;
  Child dead;
  dead.end();
  std::int64_t live_start = *process_start_time_ms(live.pid());
  std::int64_t own = current_process_id();
  auto rec = [&](const std::string& tag, std::int64_t pid) { return stamp() + "-p" + std::to_string(pid) + tag; };
  fs::path mine = make_dir(rec("", own), owner(own, *process_start_time_ms(own)));
  fs::path alive = make_dir(rec("", live.pid()), owner(live.pid(), live_start));
  fs::path gone = make_dir(rec("", dead.pid()), owner(dead.pid()));
  fs::path reused = make_dir(rec("-1", live.pid()), owner(live.pid(), live_start + 5000));
  fs::path fresh_unmarked = make_dir(rec("-2", dead.pid()), std::nullopt);
  fs::path old_unmarked = make_dir(rec("-3", dead.pid()), std::nullopt);
  age(old_unmarked);
  fs::path opened = make_dir(rec("-4", dead.pid()), owner(dead.pid()));
  set_opened_record_path(opened.string() + "/");
  RecordDirMarker kept_marker = owner(dead.pid());
  kept_marker.keep_until_exported = true;
  fs::path kept = make_dir(rec("-5", dead.pid()), kept_marker);
  fs::path not_a_record = make_dir("my-folder-p" + std::to_string(dead.pid()), owner(dead.pid()));
  // A link named like a record folder, pointing at a dead owner's folder
  // outside the data folder: neither it nor its target is touched.
  fs::path outside = make_dir(rec("", dead.pid()), owner(dead.pid()), dir_.path() / "outside");
  fs::create_directory_symlink(outside, data() / rec("-6", dead.pid()));

  fs::path parts = data() / kPartsRoot;
  fs::path work_live = make_dir("p-" + std::to_string(live.pid()) + "-s-1", owner(live.pid(), live_start), parts);
  fs::path work_dead = make_dir("p-" + std::to_string(dead.pid()) + "-s-1", owner(dead.pid()), parts);
  fs::path work_unmarked_old = make_dir("p-1-s-1", std::nullopt, parts);
  age(work_unmarked_old);
  fs::path cache = data() / kCacheRoot;
  fs::create_directories(cache);
  core::testing::spit(cache / ("record-p" + std::to_string(live.pid()) + "-1.json"), "{}");
  core::testing::spit(cache / ("record-p" + std::to_string(dead.pid()) + "-1.json"), "{}");
  core::testing::spit(cache / "no-pid.json", "{}");
  core::testing::spit(cache / "old-no-pid.json", "{}");
  age(cache / "old-no-pid.json");

  startup_monitor_cleanup();

  for (const auto& p : {mine, alive, fresh_unmarked, opened, kept, not_a_record, outside, work_live,
                        cache / ("record-p" + std::to_string(live.pid()) + "-1.json"), cache / "no-pid.json"}) {
    EXPECT_TRUE(fs::exists(p)) << "kept: " << p;
  }
  EXPECT_TRUE(fs::exists(outside / "content.txt"));
  EXPECT_TRUE(fs::is_symlink(data() / rec("-6", dead.pid())));
  for (const auto& p : {gone, reused, old_unmarked, work_dead, work_unmarked_old,
                        cache / ("record-p" + std::to_string(dead.pid()) + "-1.json"), cache / "old-no-pid.json"}) {
    EXPECT_FALSE(fs::exists(p)) << "removed: " << p;
  }
}

TEST_F(RecordDirsTest, ExitSweepRemovesThisRunsDataOnly) {
  Child live;
  std::int64_t own = current_process_id();
  std::string own_tag = "-p" + std::to_string(own);
  fs::path mine = make_dir(stamp() + own_tag, owner(own, *process_start_time_ms(own)));
  fs::path mine_unmarked = make_dir(stamp() + own_tag + "-1", std::nullopt);
  RecordDirMarker kept_marker = owner(own);
  kept_marker.keep_until_exported = true;
  fs::path kept = make_dir(stamp() + own_tag + "-2", kept_marker);
  fs::path theirs = make_dir(stamp() + "-p" + std::to_string(live.pid()), owner(live.pid()));
  // Our pid in the name, but another process's marker: not ours.
  fs::path taken_over = make_dir(stamp() + own_tag + "-3", owner(live.pid()));
  fs::path parts = data() / kPartsRoot;
  fs::path work_mine = make_dir("p-" + std::to_string(own) + "-s-4", std::nullopt, parts);
  fs::path work_theirs = make_dir("p-" + std::to_string(live.pid()) + "-s-4", owner(live.pid()), parts);
  fs::path cache = data() / kCacheRoot;
  fs::create_directories(cache);
  core::testing::spit(cache / ("record" + own_tag + "-1.json"), "{}");
  core::testing::spit(data() / ("console-2024-05-01" + own_tag + ".log"), "log");
  core::testing::spit(data() / ("console-2024-05-01-p" + std::to_string(live.pid()) + ".log"), "log");

  sweep_stale_monitor_dirs();

  for (const auto& p : {mine, mine_unmarked, work_mine, cache, data() / ("console-2024-05-01" + own_tag + ".log")}) {
    EXPECT_FALSE(fs::exists(p)) << "removed: " << p;
  }
  for (const auto& p : {kept, theirs, taken_over, work_theirs, data() / ("console-2024-05-01-p" + std::to_string(live.pid()) + ".log")}) {
    EXPECT_TRUE(fs::exists(p)) << "kept: " << p;
  }
}

TEST_F(RecordDirsTest, OtherRecordsSweepKeepsTheNewAndTheOpenOne) {
  Child dead;
  dead.end();
  std::string tag = "-p" + std::to_string(dead.pid());
  fs::path keep = make_dir(stamp() + tag, owner(dead.pid()));
  fs::path opened = make_dir(stamp() + tag + "-1", owner(dead.pid()));
  fs::path other = make_dir(stamp() + tag + "-2", owner(dead.pid()));
  set_opened_record_path(opened.string());
  // The keep path in another letter case still names the same folder.
  std::string keep_upper = keep.string();
  for (auto& c : keep_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(should_remove_record_dir(keep, keep_upper));
  sweep_other_record_dirs(keep.string());
  EXPECT_TRUE(fs::exists(keep));
  EXPECT_TRUE(fs::exists(opened));
  EXPECT_FALSE(fs::exists(other));
}

TEST_F(RecordDirsTest, EmptyFoldersOtherThanTheRootsStay) {
  fs::create_directories(data() / "empty");
  fs::create_directories(data() / kPartsRoot);
  fs::create_directories(data() / kCacheRoot / "sub");
  remove_dir_if_empty(data() / "empty");
  remove_dir_if_empty(data() / kPartsRoot);
  remove_dir_if_empty(data() / kCacheRoot);
  EXPECT_TRUE(fs::exists(data() / "empty"));
  EXPECT_FALSE(fs::exists(data() / kPartsRoot));
  EXPECT_TRUE(fs::exists(data() / kCacheRoot)) << "not empty";
}

TEST_F(RecordDirsTest, CreateAndPrepareRecordDirs) {
  auto a = create_record_dir();
  ASSERT_TRUE(a) << a.error().text();
  fs::path pa(*a);
  EXPECT_EQ(pa.parent_path(), data());
  EXPECT_TRUE(is_record_dir_name(pa.filename().string()));
  EXPECT_EQ(pid_of_path(*a), current_process_id());
  EXPECT_TRUE(read_record_dir_marker(pa));
  EXPECT_EQ(read_record_dir_marker(pa)->record_dir, *a);
  // Same second: the second form with an attempt number.
  fs::path taken = data() / (record_dir_stamp(std::chrono::system_clock::now()) + "-p" + std::to_string(current_process_id()));
  fs::create_directories(taken);
  auto b = create_record_dir();
  ASSERT_TRUE(b);
  EXPECT_NE(*b, taken.string());
  EXPECT_EQ(pid_of_path(*b), current_process_id());

  auto empty = prepare_record_dir("");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("empty"), std::string::npos);
  fs::path plain = dir_.path() / "plain" / "folder";
  ASSERT_TRUE(prepare_record_dir(plain.string()));
  EXPECT_TRUE(fs::is_directory(plain));
  EXPECT_FALSE(fs::exists(plain / kMarkerFileName)) << "not a record-folder name: no marker";
  fs::path unmarked = data() / (stamp() + "-p1");
  fs::create_directories(unmarked);
  ASSERT_TRUE(prepare_record_dir(unmarked.string()));
  EXPECT_TRUE(marker_is_ours(*read_record_dir_marker(unmarked)));
}

TEST_F(RecordDirsTest, AdoptingAReopenedRecord) {
  Child live;
  Child dead;
  dead.end();
  fs::path outside = make_dir(stamp() + "-p" + std::to_string(dead.pid()), owner(dead.pid()), dir_.path() / "elsewhere");
  fs::path misnamed = make_dir("saved-p" + std::to_string(dead.pid()), owner(dead.pid()));
  fs::path theirs = make_dir(stamp() + "-p" + std::to_string(live.pid()), owner(live.pid()));
  RecordDirMarker kept = owner(dead.pid());
  kept.keep_until_exported = true;
  fs::path orphan = make_dir(stamp() + "-p" + std::to_string(dead.pid()), kept);
  for (const auto& d : {outside, misnamed, theirs, orphan}) adopt_dropped_record_dir(d.string());
  EXPECT_EQ(read_record_dir_marker(outside)->pid, dead.pid()) << "outside the data folder: never re-marked";
  EXPECT_EQ(read_record_dir_marker(misnamed)->pid, dead.pid()) << "not a record-folder name";
  EXPECT_EQ(read_record_dir_marker(theirs)->pid, live.pid()) << "a live owner keeps it";
  auto now_ours = read_record_dir_marker(orphan);
  EXPECT_TRUE(marker_is_ours(*now_ours));
  EXPECT_TRUE(now_ours->keep_until_exported) << "the keep mark survives the take-over";
  fs::path unmarked = data() / (stamp() + "-p1-9");
  fs::create_directories(unmarked);
  adopt_dropped_record_dir(unmarked.string() + "/");
  EXPECT_TRUE(marker_is_ours(*read_record_dir_marker(unmarked)));
}

}  // namespace
}  // namespace tobrin::services::monitor
