#include "services/powerlog/battery.h"

#include <gtest/gtest.h>

#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC

class BatteryTest : public ::testing::Test {
 protected:
  void make(const std::string& name, json tables) {
    fs::remove(dir / name);
    testing::make_store_db(dir / name, {{"tables", std::move(tables)}});
  }
  std::unique_ptr<PowerlogQuery> open(std::string_view date) {
    auto q = open_query_for_date([&]() -> Result<fs::path> { return dir.path(); }, date);
    EXPECT_TRUE(q) << (q ? "" : q.error().text());
    return q ? std::move(*q) : nullptr;
  }
  static json shutdowns(json rows) {
    return {{"columns", {"ID integer primary key", "timestamp real", "BatteryShutdownTimestamp real", "Voltage real",
                         "BatteryShutdownReason integer"}},
            {"rows", std::move(rows)}};
  }
  test_util::TempDir dir;
};

TEST_F(BatteryTest, SeriesKeepTheStoredValuesInTheirForms) {
  make("powerlog_2024-05-01_A.PLSQL",
       {{"PLBatteryAgent_EventBackward_BatteryUI",
         {{"columns", {"ID integer primary key", "timestamp real", "Level integer"}}, {"rows", {{1, kMay1 + 0.5, 57}}}}},
        {"PLBatteryAgent_EventBackward_Battery",
         {{"columns", {"ID integer primary key", "timestamp real", "Level real", "Voltage integer",
                       "InstantAmperage integer", "Temperature text", "IsCharging integer"}},
          {"rows", {{1, kMay1 + 60, 56.5, 3850, -420, " 31.5 ", 0}, {2, kMay1 + 120, 56, 3849, -400, "hot", 1}}}}},
        {"PLBatteryAgent_EventForward_LowPowerMode",
         {{"columns", {"ID integer primary key", "timestamp real", "Value integer"}}, {"rows", {{1, kMay1 - 86400, 1}}}}}});
  auto q = open("2024-05-01");
  ASSERT_TRUE(q);
  EXPECT_EQ(battery_level_rows(*q).dump(), R"([{"timestamp":"1.7145216005e+09","Level":"57","IsCharging":""}])");
  EXPECT_EQ(battery_detail_rows(*q).dump(),
            R"([{"timestamp":1714521660.0,"Level":56.5,"Voltage":3850.0,"InstantAmperage":-420.0,"Temperature":31.5,)"
            R"("IsCharging":"0","ExternalConnected":""},{"timestamp":1714521720.0,"Level":56.0,"Voltage":3849.0,)"
            R"("InstantAmperage":-400.0,"Temperature":0.0,"IsCharging":"1","ExternalConnected":""}])");
  // Low-power mode is read without the window: a switch of the day before still counts.
  EXPECT_EQ(low_power_mode_rows(*q).dump(), R"([{"timestamp":1714435200.0,"Value":1.0}])");
}

TEST_F(BatteryTest, ShutdownsNeedAMinuteAVoltageAndAnAbsoluteTime) {
  const double a = kMay1 + 1000;
  auto row = [](double boot, double at, double volts, int selector) {
    return Row{{"timestamp", boot}, {"BatteryShutdownTimestamp", at}, {"Voltage", volts},
               {"BatteryShutdownReason", std::int64_t{selector}}};
  };
  auto events = detect_shutdowns({
      row(a + 5000, a + 3000, 3.4, 0),     // later event, listed first
      row(a + 600, a - 0.4, 3.6, 0),       // first of the second a
      row(a + 500, a + 0.4, 3.1, 0),       // same second, earlier boot
      row(a + 59, a + 2000, 3.6, 0),       // boots before it went off
      row(a + 2059, a + 2000, 3.6, 0),     // off 59 s
      row(a + 2060, a + 2000.5, 0, 0),     // no voltage
      row(900, 800, 3.6, 0),               // device-relative time
      row(a + 4000, a + 3500, 3.6, 2),     // another selector
      row(a + 4060, a + 4000, 3.5, 0),     // exactly a minute
  });
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].shutdown_at, a - 0.4);
  EXPECT_EQ(events[0].boot_at, a + 500);
  EXPECT_EQ(events[0].voltage, 3.6);
  EXPECT_EQ(events[1].shutdown_at, a + 3000);
  EXPECT_EQ(events[2].shutdown_at, a + 4000);
}

TEST_F(BatteryTest, TheLookAheadReadsLaterFilesUntilOnePassesTheDay) {
  auto battery = [](double t) { return testing::timed_table({t}); };
  const double day_end = kMay1 + 86399;
  make("powerlog_2024-05-01_A.PLSQL", {{"PLBatteryAgent_EventBackward_Battery", battery(kMay1 + 10)},
                                        {"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{1, kMay1 + 600, kMay1 + 100, 3.7, 0}})}});
  // The next day is never read; of the later ones, date then time order, stopping after the first past the day.
  make("powerlog_2024-05-02_B.PLSQL", {{"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{1, 1, 1, 1, 0}})}});
  make("powerlog_2024-05-04_20-00_D.PLSQL", {{"PLBatteryAgent_EventBackward_Battery", battery(kMay1 + 4 * 86400)},
                                              {"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{4, 4, 4, 4, 0}})}});
  make("powerlog_2024-05-04_08-00_C.PLSQL", {{"PLBatteryAgent_EventBackward_Battery", battery(kMay1 + 3 * 86400)},
                                              {"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{3, 3, 3, 3, 0}})}});
  auto rows = read_look_ahead_rows(dir.path(), "2024-05-01", day_end);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(value_as_text(rows[0].at("ID")), "3");
  EXPECT_TRUE(read_look_ahead_rows(dir.path(), "2024-13-01", day_end).empty());
  EXPECT_TRUE(read_look_ahead_rows(dir.path(), "2024-05-01", 0).empty());

  auto q = open("2024-05-01");
  ASSERT_TRUE(q);
  EXPECT_EQ(shutdown_events(*q, dir.path(), "2024-05-01").dump(),
            R"([{"shutdownAt":1714521700.0,"bootAt":1714522200.0,"voltage":3.7}])");
}

}  // namespace
}  // namespace tobrin::services::powerlog
