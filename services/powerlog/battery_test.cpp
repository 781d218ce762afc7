/*
 * Checks the battery series against small SQLite stores written into a temporary folder. The tests
 * build files with make, open a date's query over the folder, and compare the JSON text exactly,
 * so number formatting and key order count as well as values. detect_shutdowns is also tried on
 * rows built in memory. The last test lets Python's sqlite3 write two larger overlapping files and
 * work out the expected text on its own.
 */
#include "services/powerlog/battery.h"

#include <gtest/gtest.h>

#include "services/powerlog/testing/stores.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC

// GoogleTest builds a new fixture for each test, so each gets its own folder and no store is left
// over from another.
class BatteryTest : public ::testing::Test {
 protected:
  void make(const std::string& name, json tables) {
    // Removed first, so that making a name twice starts from an empty database.
    fs::remove(dir / name);
    testing::make_store_db(dir / name, {{"tables", std::move(tables)}});
  }
  // Returns null after recording the failure, so callers assert on the pointer before they use it.
  std::unique_ptr<PowerlogQuery> open(std::string_view date) {
    auto q = open_query_for_date([&]() -> Result<fs::path> { return dir.path(); }, date);
    EXPECT_TRUE(q) << (q ? "" : q.error().text());
    return q ? std::move(*q) : nullptr;
  }
  // Row values follow the column order: ID, boot time, shutdown time, voltage, selector. The boot
  // comes before the shutdown.
  static json shutdowns(json rows) {
    return {{"columns", {"ID integer primary key", "timestamp real", "BatteryShutdownTimestamp real", "Voltage real",
                         "BatteryShutdownReason integer"}},
            {"rows", std::move(rows)}};
  }
  test_util::TempDir dir;
};

// The stores mix forms on purpose. IsCharging is absent from the level table and ExternalConnected
// from the detail table, and both come out as "". As numbers, the text " 31.5 " reads as 31.5 and
// "hot" as 0.0.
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
  EXPECT_EQ(battery_detail_rows(*q).str(),
            R"([{"timestamp":1714521660.0,"Level":56.5,"Voltage":3850.0,"InstantAmperage":-420.0,"Temperature":31.5,)"
            R"("IsCharging":"0","ExternalConnected":""},{"timestamp":1714521720.0,"Level":56.0,"Voltage":3849.0,)"
            R"("InstantAmperage":-400.0,"Temperature":0.0,"IsCharging":"1","ExternalConnected":""}])");
  // Low-power mode is read without the window: a switch of the day before still counts.
  EXPECT_EQ(low_power_mode_rows(*q).dump(), R"([{"timestamp":1714435200.0,"Value":1.0}])");
}

TEST_F(BatteryTest, ShutdownsNeedAMinuteAVoltageAndAnAbsoluteTime) {
  // A whole second, so a - 0.4 and a + 0.4 both round to a and fall under one key.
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
  // Nine rows leave three events: the two around a merge into one, and those at a + 3000 and a +
  // 4000 stand alone. The other five each fail one condition.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].shutdown_at, a - 0.4);
  // The boot comes from the second row of the pair, while the time and voltage checked around it
  // stay those of the first.
  EXPECT_EQ(events[0].boot_at, a + 500);
  EXPECT_EQ(events[0].voltage, 3.6);
  EXPECT_EQ(events[1].shutdown_at, a + 3000);
  EXPECT_EQ(events[2].shutdown_at, a + 4000);
}

TEST_F(BatteryTest, TheLookAheadReadsLaterFilesUntilOnePassesTheDay) {
  auto battery = [](double t) { return testing::timed_table({t}); };
  // The day's last second. The battery table's time is what places each later file's end before or
  // after it.
  const double day_end = kMay1 + 86399;
  make("powerlog_2024-05-01_A.PLSQL", {{"PLBatteryAgent_EventBackward_Battery", battery(kMay1 + 10)},
                                        {"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{1, kMay1 + 600, kMay1 + 100, 3.7, 0}})}});
  // The next day is never read; of the later ones, date then time order, stopping after the first past the day.
  make("powerlog_2024-05-02_B.PLSQL", {{"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{1, 1, 1, 1, 0}})}});
  // Made before the 08-00 file though it is later in time, so the expected result depends on
  // sorting, not on the order of creation.
  make("powerlog_2024-05-04_20-00_D.PLSQL", {{"PLBatteryAgent_EventBackward_Battery", battery(kMay1 + 4 * 86400)},
                                              {"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{4, 4, 4, 4, 0}})}});
  make("powerlog_2024-05-04_08-00_C.PLSQL", {{"PLBatteryAgent_EventBackward_Battery", battery(kMay1 + 3 * 86400)},
                                              {"PLBatteryAgent_EventPoint_BatteryShutdown", shutdowns({{3, 3, 3, 3, 0}})}});
  auto rows = read_look_ahead_rows(dir.path(), "2024-05-01", day_end);
  // The 08-00 file ends at kMay1 + 259200, past day_end at kMay1 + 86399. Its row is taken and
  // reading stops, so row 4 of the 20-00 file stays out. Row 3 is returned although its times are
  // not absolute: filtering belongs to detect_shutdowns.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(value_as_text(rows[0].at("ID")), "3");
  // Month 13 has no following day, and a window end of 0 is no bound to read towards; both give no
  // rows.
  EXPECT_TRUE(read_look_ahead_rows(dir.path(), "2024-13-01", day_end).empty());
  EXPECT_TRUE(read_look_ahead_rows(dir.path(), "2024-05-01", 0).empty());

  auto q = open("2024-05-01");
  ASSERT_TRUE(q);
  // The one event is the date's own row, off at kMay1 + 100 and on at kMay1 + 600. The other
  // shutdown rows in the folder have times of 1, 3 or 4, which are not absolute.
  EXPECT_EQ(shutdown_events(*q, dir.path(), "2024-05-01").dump(),
            R"([{"shutdownAt":1714521700.0,"bootAt":1714522200.0,"voltage":3.7}])");
}

// Two overlapping files made and read back by Python's sqlite3: exact copies
// once, a record changed in the later-reaching file taken from it, the last
// row before the widened window of each file, time order, and the same JSON text.
TEST_F(BatteryTest, DetailOfOverlappingFilesMatchesPython) {
  // Row i lies at day - 9000 + i * 37.25 seconds, so a given i has the same ID and time in both
  // files. With bump set, each seventh Level is 0.5 higher: row 1001 is 51 in the first file and
  // 51.5 in the second. Voltages in thirds test that long decimals print alike.
  static const char* kMake = R"(
import sqlite3, sys
path, first, last, day, bump = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), sys.argv[5] == '1'
c = sqlite3.connect(path)
c.execute('create table PLBatteryAgent_EventBackward_Battery (ID integer primary key, timestamp real, Level real,'
          ' Voltage real, InstantAmperage real, Temperature real, IsCharging integer, ExternalConnected integer)')
c.executemany('insert into PLBatteryAgent_EventBackward_Battery values (?,?,?,?,?,?,?,?)',
              ((i, day - 9000 + i * 37.25, 50 + i % 50 + (0.5 if bump and i % 7 == 0 else 0), 3800 + i % 400 / 3,
                -300 + i % 600, 25 + (i % 100) / 10.0, i % 2, None if i % 5 == 0 else i % 3) for i in range(first, last)))
c.commit()
)";
  // Repeats the merge with plain sets and dictionaries: `seen` drops exact copies, and `index`
  // finds a record by ID and time so that the second file's version replaces it in place. The
  // compact separators and the empty line end make the output comparable byte for byte.
  static const char* kExpect = R"(
import json, sqlite3, sys
paths, start = sys.argv[1:3], float(sys.argv[3])
lo, hi = start - 3600, start + 86399 + 3600
sel = 'select * from PLBatteryAgent_EventBackward_Battery where '
out, src, seen, index = [], [], set(), {}
for n, p in enumerate(paths):
    c = sqlite3.connect(p)
    got = list(c.execute(sel + 'timestamp >= ? and timestamp <= ? order by timestamp, ID', (lo, hi)))
    got += list(c.execute(sel + 'timestamp >= ? and timestamp < ? order by timestamp desc limit 1', (978307200, lo)))
    for r in got:
        if r in seen: continue
        seen.add(r)
        k = (r[0], r[1])
        if k in index:
            if n > src[index[k]]: out[index[k]], src[index[k]] = r, n  # the second file reaches further
            continue
        index[k] = len(out); out.append(r); src.append(n)
out.sort(key=lambda r: r[1])
text = lambda v: '' if v is None else str(v)
print(json.dumps([{'timestamp': r[1], 'Level': r[2], 'Voltage': r[3], 'InstantAmperage': r[4], 'Temperature': r[5],
                   'IsCharging': text(r[6]), 'ExternalConnected': text(r[7])} for r in out], separators=(',', ':')), end='')
)";
  const fs::path own = dir / "powerlog_2024-05-01_A.PLSQL", next = dir / "powerlog_2024-05-02_B.PLSQL";
  // The end is exclusive: this file holds rows 0 to 1499 and the next 1000 to 2599, so 500 rows
  // overlap.
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c", kMake, own.string(), "0", "1500", std::to_string(kMay1), "0"})
                .exit_code,
            0);
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c", kMake, next.string(), "1000", "2600", std::to_string(kMay1), "1"})
                .exit_code,
            0);
  auto want = test_util::run_program({"/usr/bin/python3", "-c", kExpect, own.string(), next.string(), std::to_string(kMay1)});
  ASSERT_EQ(want.exit_code, 0);
  auto q = open("2024-05-01");
  ASSERT_TRUE(q);
  std::string got = battery_detail_rows(*q).str();
  // Guards against two short outputs that happen to agree. Row 144 is the last before the widened
  // window, so rows 144 to 2599 are expected, 2456 in all.
  EXPECT_GT(got.size(), 100000u);
  EXPECT_EQ(got, want.out);
}

}  // namespace
}  // namespace tobrin::services::powerlog
