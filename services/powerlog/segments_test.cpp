#include "services/powerlog/segments.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::make_store_db;
using testing::time_zone_table;
using testing::timed_table;

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC
constexpr double kHour = 3600;
const char* kBattery = "PLBatteryAgent_EventBackward_Battery";

json config_table(const std::string& build, double at) {
  return {{"columns", {"ID integer primary key", "timestamp real", "Build text"}}, {"rows", {{1, at, build}}}};
}

json zone_rows(json rows) {
  return {{"columns", {"ID integer primary key", "timestamp real", "SecondsFromGMT integer", "TimeZoneName text"}},
          {"rows", std::move(rows)}};
}

class SegmentsTest : public ::testing::Test {
 protected:
  // A: the 1st 00:00 to the 2nd 12:00 (covers the 2nd); A2: a timed file of the 1st;
  // B: the 2nd from 06:00 to 20:00; C: the 4th.
  void SetUp() override {
    make(a, {{kBattery, timed_table({kMay1, kMay1 + 36 * kHour})}});
    make(a2, {{kBattery, timed_table({kMay1 + 10 * kHour})}});
    make(b, {{kBattery, timed_table({kMay1 + 30 * kHour, kMay1 + 44 * kHour})}});
    make(c, {{kBattery, timed_table({kMay1 + 72 * kHour})}});
  }
  void make(const std::string& name, json tables) {
    fs::remove(dir / name);
    make_store_db(dir / name, {{"tables", std::move(tables)}});
  }
  std::vector<std::string> candidates(std::string_view date) {
    auto records = list_powerlog_records(dir.path());
    EXPECT_TRUE(records);
    std::vector<std::string> names;
    for (const auto& r : candidate_files_for_date(dir.path(), date, *records)) names.push_back(r.file_name);
    return names;
  }
  Result<std::unique_ptr<PowerlogQuery>> open(std::string_view date) {
    return open_query_for_date([&]() -> Result<fs::path> { return dir.path(); }, date);
  }

  test_util::TempDir dir;
  std::string a = "powerlog_2024-05-01_A.PLSQL", a2 = "powerlog_2024-05-01_10-00_X.PLSQL",
              b = "powerlog_2024-05-02_B.PLSQL", c = "powerlog_2024-05-04_C.PLSQL";
};

TEST_F(SegmentsTest, CandidatesAreCoverPreviousOwnAndNext) {
  EXPECT_EQ(candidates("2024-05-02"), (std::vector<std::string>{a, a, b, c}));
  // The first date has no previous one. A's data start on it, so the text of the date sorts
  // before A's first time and A does not count as covering: A is only its own file.
  EXPECT_EQ(candidates("2024-05-01"), (std::vector<std::string>{a, b}));
  // No file of its own, no file covering it.
  EXPECT_EQ(candidates("2024-05-03"), (std::vector<std::string>{b, c}));
  // Not a date: still compared as text.
  EXPECT_EQ(candidates("2024-13-40"), (std::vector<std::string>{c}));
}

TEST_F(SegmentsTest, AQueryOpensEachFileOnceWithTheDayWindow) {
  make(b, {{kBattery, timed_table({kMay1 + 30 * kHour, kMay1 + 44 * kHour})},
           {"PLLocaleAgent_EventForward_TimeZone", time_zone_table(7200, kMay1 + 30 * kHour)}});
  auto q = open("2024-05-02");
  ASSERT_TRUE(q) << q.error().text();
  EXPECT_EQ((*q)->segments.size(), 3u);
  EXPECT_TRUE((*q)->zone_found);
  EXPECT_EQ((*q)->zone_offset_sec, 7200);
  EXPECT_EQ((*q)->day_start_sec, kMay1 + 24 * kHour - 7200);
  EXPECT_EQ((*q)->day_end_sec, kMay1 + 48 * kHour - 7200 - 1);
  EXPECT_EQ((*q)->window_start_sec, (*q)->day_start_sec);
  EXPECT_EQ((*q)->window_end_sec, (*q)->day_end_sec);
  // The 4th's data end after the day: no data end inside it.
  EXPECT_EQ((*q)->data_end_sec, 0);

  auto bad = open("2024-13-40");
  ASSERT_TRUE(bad);
  EXPECT_EQ((*bad)->day_start_sec, 0);
  EXPECT_EQ((*bad)->window_end_sec, 0);
  EXPECT_EQ((*bad)->data_end_sec, 0);
}

TEST_F(SegmentsTest, DataEndingInsideTheDayIsTheDataEnd) {
  fs::remove(dir / c);
  auto q = open("2024-05-02");
  ASSERT_TRUE(q);
  EXPECT_EQ((*q)->data_end_sec, kMay1 + 44 * kHour);
}

// Neighbours are compared with the covering file A by the builds they record
// inside the day: B is left out only when no update of one device joins them.
TEST_F(SegmentsTest, ANeighbourFromAnotherSystemLeavesOnlyTheCoveringFile) {
  const json battery_a = timed_table({kMay1, kMay1 + 36 * kHour});
  const json battery_b = timed_table({kMay1 + 30 * kHour, kMay1 + 44 * kHour});
  // The tables a file records inside the 2nd, at a given hour from the 1st's midnight.
  auto build = [](const char* text, int hour) {
    return json{{"PLConfigAgent_EventNone_Config", config_table(text, kMay1 + hour * kHour)}};
  };
  auto zone = [](const char* name, int hour) {
    return json{{"PLLocaleAgent_EventForward_TimeZone", zone_rows({{1, kMay1 + hour * kHour, 7200, name}})}};
  };
  auto both = [](json a, const json& b) {
    a.update(b);
    return a;
  };
  struct Case {
    const char* what;
    json a, b;  // tables besides the battery's
    bool only_cover;
  } cases[] = {
      {"one build", build(" 21E236 ", 25), build("21E236", 26), false},
      {"an update between them", build("19H12", 25), build("21A329", 26), false},
      {"a beta, then the release of its line", build("21A5248v", 25), build("21A329", 26), false},
      {"other zone names, no build", zone("Europe/Berlin", 25), zone("Asia/Tokyo", 26), false},
      {"a zone name in one, a build in the other", zone("Asia/Tokyo", 25),
       both(zone("Asia/Tokyo", 26), build("21A329", 26)), false},
      {"a build without a line", build("unknown", 25), build("21E236", 26), false},
      {"an older line recorded later", build("22A100", 25), build("21E236", 26), true},
      {"a newer line recorded earlier", build("21E236", 26), build("22A100", 25), true},
      {"two lines at one instant", build("21E236", 25), build("22A100", 25), true},
  };
  for (const auto& c : cases) {
    json a = c.a, b = c.b;
    a[kBattery] = battery_a;
    b[kBattery] = battery_b;
    make(this->a, a);
    make(this->b, b);
    const std::vector<std::string> all{this->a, this->a, this->b, this->c}, cover_only{this->a};
    EXPECT_EQ(candidates("2024-05-02"), c.only_cover ? cover_only : all) << c.what;
  }
}

// The day is placed in the zone the device kept for most of it; records of
// later days, in this date's files or the next date's, do not move it.
TEST_F(SegmentsTest, TheDayTakesTheZoneInForceForMostOfIt) {
  const json berlin = {1, kMay1, 7200, "Europe/Berlin"};
  auto tokyo = [](double at) { return json{2, at, 32400, "Asia/Tokyo"}; };
  struct Case {
    const char* what;
    json a, b, c;  // zone rows of A, B and C
    std::string date;
    std::int64_t offset;
  } cases[] = {
      {"a later date's zone", {berlin}, json::array(), {tokyo(kMay1 + 72 * kHour)}, "2024-05-02", 7200},
      // Berlin holds the 2nd from 22:00 UTC to 10:00, Tokyo from then to its midnight at 15:00.
      {"a change late in the day", {berlin}, {tokyo(kMay1 + 34 * kHour)}, json::array(), "2024-05-02", 7200},
      {"a change early in the day", {berlin}, {tokyo(kMay1 + 29 * kHour)}, json::array(), "2024-05-02", 32400},
      {"the records of one file", {berlin, tokyo(kMay1 + 35 * kHour)}, json::array(), json::array(), "2024-05-02", 7200},
      {"no record before the day", json::array(), {tokyo(kMay1 + 34 * kHour)}, json::array(), "2024-05-02", 32400},
      {"no date: the latest record", {berlin}, json::array(), {tokyo(kMay1 + 72 * kHour)}, "2024-13-40", 32400},
  };
  for (const auto& c : cases) {
    auto with_zone = [&](json battery, const json& rows) {
      json tables = {{kBattery, std::move(battery)}};
      if (!rows.empty()) tables["PLLocaleAgent_EventForward_TimeZone"] = zone_rows(rows);
      return tables;
    };
    make(a, with_zone(timed_table({kMay1, kMay1 + 36 * kHour}), c.a));
    make(b, with_zone(timed_table({kMay1 + 30 * kHour, kMay1 + 44 * kHour}), c.b));
    make(this->c, with_zone(timed_table({kMay1 + 72 * kHour}), c.c));
    auto q = open(c.date);
    ASSERT_TRUE(q) << c.what;
    EXPECT_TRUE((*q)->zone_found) << c.what;
    EXPECT_EQ((*q)->zone_offset_sec, c.offset) << c.what;
    if (c.date == "2024-05-02") {
      EXPECT_EQ((*q)->window_start_sec, kMay1 + 24 * kHour - c.offset) << c.what;
    }
  }
}

TEST_F(SegmentsTest, FailuresReleaseTheLock) {
  auto none = open_query_for_date([]() -> Result<fs::path> { return fail("no device selected"); }, "2024-05-02");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no device selected");
  test_util::TempDir empty;
  auto no_data = open_query_for_date([&]() -> Result<fs::path> { return empty.path(); }, "2024-05-02");
  ASSERT_FALSE(no_data);
  EXPECT_NE(no_data.error().text().find("powerlog_no_plsql_data"), std::string::npos);
  EXPECT_FALSE(open_query_for_date([&]() -> Result<fs::path> { return dir / "absent"; }, "2024-05-02"));
  // Every failed open gave the read side back: a writer gets in at once.
  std::unique_lock<StoreLock> writer(store_lock());
}

TEST_F(SegmentsTest, AnOpenQueryHoldsBackInstallsUntilItEnds) {
  auto q = open("2024-05-02");
  ASSERT_TRUE(q);
  std::ofstream(dir / "new.PLSQL.part") << "x";
  std::atomic<bool> installed{false};
  std::thread sync([&] {
    EXPECT_TRUE(install_powerlog_file(dir / "new.PLSQL.part", dir / "new.PLSQL"));
    installed = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(installed);
  q->reset();
  sync.join();
  EXPECT_TRUE(installed);
}

TEST(SegmentTimeTest, WindowClausesAndShiftedDates) {
  Segment plain{MUST(sqlite::Database::open_uri("file::memory:", sqlite::OpenMode::kCreate)), 0};
  auto c = plain.time_window_clause(10, 20);
  EXPECT_EQ(c.params, (std::vector<double>{10, 20}));
  Segment based{MUST(sqlite::Database::open_uri("file::memory:", sqlite::OpenMode::kCreate)), 1000};
  EXPECT_EQ(based.time_window_clause(kMay1, kMay1 + 10).params,
            (std::vector<double>{kMay1 - 1000, kMay1 + 10 - 1000, kMay1, kMay1 + 10}));
  // The clause selects what it says, run by SQLite itself.
  MUST(based.db.exec("create table t(timestamp real); insert into t values (" + std::to_string(kMay1 - 995) + "), (" +
                     std::to_string(kMay1 + 5) + "), (" + std::to_string(kMay1 + 50) + "), (5)"));
  auto clause = based.time_window_clause(kMay1, kMay1 + 10);
  auto st = MUST(based.db.prepare("select count(*) from t where " + clause.condition));
  for (int i = 0; i < 4; ++i) MUST(st.bind_real(i + 1, clause.params[i]));
  ASSERT_TRUE(MUST(st.step()));
  EXPECT_EQ(st.column_int64(0), 2);

  EXPECT_EQ(shift_date("2023-12-31", 1), "2024-01-01");
  EXPECT_EQ(shift_date("2024-02-28", 1), "2024-02-29");
  EXPECT_EQ(shift_date("2024-03-01", -1), "2024-02-29");
  EXPECT_EQ(shift_date("2024-13-40", 1), "");
}

}  // namespace
}  // namespace tobrin::services::powerlog
