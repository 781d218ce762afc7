/*
 * Builds small stores in a temporary directory, opens them for a date and checks the build number,
 * the plugged-in rule and the JSON made from them. Each test writes its stores with make before it
 * calls open, because the query works on the files it finds in that directory. The table helpers
 * supply only the columns these queries read, besides a row ID.
 */
#include "services/powerlog/archive_timezone.h"

#include <gtest/gtest.h>

#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC
const char* kBattery = "PLBatteryAgent_EventBackward_Battery";

json config(const std::string& build, double at) {
  return {{"columns", {"ID integer primary key", "timestamp real", "Build text"}}, {"rows", {{1, at, build}}}};
}
// One row that maps the relative time 1.0 to a system offset of base, so that stores can have
// different clocks.
json clock(double base) {
  return {{"columns", {"ID integer primary key", "timestamp real", "system real"}}, {"rows", {{1, 1.0, base}}}};
}

class ArchiveTimezoneTest : public ::testing::Test {
 protected:
  // The old file goes first, because tests write the same store name again with other contents.
  void make(const std::string& name, json tables) {
    fs::remove(dir / name);
    testing::make_store_db(dir / name, {{"tables", std::move(tables)}});
  }
  // Null when the query cannot be opened; the failed expectation is recorded here.
  std::unique_ptr<PowerlogQuery> open(std::string_view date) {
    auto q = open_query_for_date([&]() -> Result<fs::path> { return dir.path(); }, date);
    EXPECT_TRUE(q);
    return q ? std::move(*q) : nullptr;
  }
  test_util::TempDir dir;
};

// The cases sit on both sides of the range: 20, 21 and 23 subtract, 19 and 24 do not.
TEST_F(ArchiveTimezoneTest, BuildNumbersDecideThePluggedRule) {
  struct Case {
    std::string build;
    bool subtract;
  } cases[] = {{"20A362", true}, {"21E236", true}, {"23B85", true}, {"19H12", false}, {"24A5", false}};
  for (const auto& c : cases) {
    make("powerlog_2024-05-01_A.PLSQL", {{kBattery, testing::timed_table({kMay1 + 10})}, {"PLConfigAgent_EventNone_Config", config(c.build, kMay1)}});
    auto q = open("2024-05-01");
    ASSERT_TRUE(q);
    auto rule = plugged_time_rule(*q);
    EXPECT_EQ(rule.subtract_plugged, c.subtract) << c.build;
    EXPECT_TRUE(rule.subtract_background_plugged);
  }
}

TEST_F(ArchiveTimezoneTest, WithoutABuildTheRunTimesDecide) {
  json run_times = {{"columns", {"ID integer primary key", "timestamp real", "ScreenOnPluggedInTime real"}},
                    {"rows", {{1, kMay1, 0.0}}}};
  // The text "no digits" yields no build number, so the run times are asked; their only value is
  // 0, which is not positive, and the time is subtracted.
  make("powerlog_2024-05-01_A.PLSQL", {{kBattery, testing::timed_table({kMay1 + 10})},
                                        {"PLConfigAgent_EventNone_Config", config("no digits", kMay1)},
                                        {"PLAppTimeService_Aggregate_AppRunTime", run_times}});
  EXPECT_TRUE(plugged_time_rule(*open("2024-05-01")).subtract_plugged);
  // One positive value, 12.5, among the rows is enough to turn the subtraction off.
  run_times["rows"] = {{1, kMay1, 0.0}, {2, kMay1, 12.5}};
  make("powerlog_2024-05-01_A.PLSQL", {{kBattery, testing::timed_table({kMay1 + 10})},
                                        {"PLAppTimeService_Aggregate_AppRunTime", run_times}});
  EXPECT_FALSE(plugged_time_rule(*open("2024-05-01")).subtract_plugged);
}

TEST_F(ArchiveTimezoneTest, TheLatestShiftedBuildRecordWins) {
  // The 1st's record is at relative 100 (base B), the 2nd's at relative 50 (base B + 60): the 2nd is later.
  const double base = kMay1;
  make("powerlog_2024-05-01_A.PLSQL", {{kBattery, testing::timed_table({5000})},
                                        {"PLConfigAgent_EventNone_Config", config("19A1", 100)},
                                        {"PLStorageOperator_EventForward_TimeOffset", clock(base)}});
  make("powerlog_2024-05-02_B.PLSQL", {{kBattery, testing::timed_table({90000})},
                                        {"PLConfigAgent_EventNone_Config", config("21A1", 50)},
                                        {"PLStorageOperator_EventForward_TimeOffset", clock(base + 60)}});
  auto q = open("2024-05-02");
  ASSERT_TRUE(q);
  ASSERT_EQ(q->segments.size(), 2u);
  // In absolute time the first record lies at base + 100 and the second at base + 60 + 50 = base +
  // 110. Comparing the raw 100 and 50 would give 19.
  EXPECT_EQ(latest_build_number(*q), 21);
}

TEST_F(ArchiveTimezoneTest, TheAnswerCarriesTheWindowInItsKeyOrder) {
  make("powerlog_2024-05-01_A.PLSQL",
       {{kBattery, testing::timed_table({kMay1 + 3600, kMay1 + 20 * 3600})},
        {"PLLocaleAgent_EventForward_TimeZone", testing::time_zone_table(-3600, kMay1)},
        {"PLConfigAgent_EventNone_Config", config("22A3", kMay1)}});
  auto q = open("2024-05-01");
  ASSERT_TRUE(q);
  // An offset of -3600 puts local midnight at 1714521600 + 3600 = 1714525200, and the window ends
  // 86399 seconds later. The data end is the last battery row, 20 hours after kMay1. The dump is
  // compared as text, so a change of key order fails too.
  EXPECT_EQ(archive_timezone_json(*q).dump(),
            R"({"OffsetSeconds":-3600,"Found":true,"WindowStartSec":1714525200.0,"WindowEndSec":1714611599.0,)"
            R"("DataEndSec":1714593600.0,"SubtractPluggedTime":true,"SubtractForegroundPluggedTime":true,)"
            R"("SubtractBackgroundPluggedTime":true})");
}

}  // namespace
}  // namespace tobrin::services::powerlog
