#include "unback/workbooks/health_daily.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "base/file_util.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/workbooks/testing/read_workbook.h"

namespace tobrin::unback::workbooks {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

HealthDailyPoint day(std::string date, double value, std::int64_t count = 1) {
  HealthDailyPoint p;
  p.Date = std::move(date);
  p.Count = count;
  p.Sum = p.Avg = value;
  p.Min = value - 1;
  p.Max = value + 1;
  p.DurationSec = value;
  return p;
}

class HealthDailyTest : public export_::ScriptedExportTest {
 protected:
  HealthDailyReader reader() {
    return [this](const std::string& tree, std::int64_t type) -> Result<HealthDailySeries> {
      reads.push_back(type);
      EXPECT_EQ(tree, "/tree");
      if (type == failing) return fail("the health database cannot be read");
      const auto it = series.find(type);
      if (it == series.end()) return HealthDailySeries{"", "type_" + std::to_string(type), "avg", "", 1, {}};
      return it->second;
    };
  }
  Result<HealthDailyTables> build(const json& payload) {
    return build_health_daily_tables("/tree", payload.dump(), reader());
  }

  std::map<std::int64_t, HealthDailySeries> series;
  std::vector<std::int64_t> reads;
  std::int64_t failing = -100;
  test_util::TempDir dir;
};

TEST_F(HealthDailyTest, SumTypesGiveSevenColumnsSortedByNameThenDate) {
  series[1] = {"Steps", "steps", "sum", "count", 0, {day("2024-03-05", 100, 2), day("2024-03-04", 50, 1), day("short", 9)}};
  series[2] = {"", "sleep", "duration", "h", 10, {day("2024-03-10", 5400, 4)}};
  const auto t = build(json::array({{{"DataType", 2}, {"Category", "Sleep first"}},
                                    {{"DataType", 1}},
                                    {{"DataType", 2}, {"Category", "Sleep second"}},
                                    {{"DataType", -1}}}));
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(reads, (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(t->daily_headers, (std::vector<std::string>{"Metric", "Identifier", "Date", "Value", "Unit", "Aggregation", "Records"}));
  EXPECT_EQ(t->daily_header_keys.size(), 7u);
  // A scale of 0 counts as 1; durations are hours whatever the scale.
  EXPECT_EQ(t->daily_rows, (Rows{{"Sleep first", "sleep", "2024-03-10", "1.5", "h", "Total time", "4"},
                                 {"Steps", "steps", "2024-03-04", "50", "count", "Total", "1"},
                                 {"Steps", "steps", "2024-03-05", "100", "count", "Total", "2"}}));
  // 2024-03-10 is a Sunday: its week began on Monday the 4th.
  EXPECT_EQ(t->week_rows, (Rows{{"Sleep first", "sleep", "2024-03-04", "1.5", "h", "Total time", "4"},
                                {"Steps", "steps", "2024-03-04", "150", "count", "Total", "3"}}));
  EXPECT_EQ(t->month_rows, (Rows{{"Sleep first", "sleep", "2024-03", "1.5", "h", "Total time", "4"},
                                 {"Steps", "steps", "2024-03", "150", "count", "Total", "3"}}));
}

TEST_F(HealthDailyTest, AverageTypesAddMinMaxEverywhereAndWeighByCount) {
  series[1] = {"Steps", "steps", "sum", "", 1, {day("2024-03-05", 1)}};
  series[3] = {"Heart", "hr", "avg", "bpm", 2, {day("2024-03-04", 5, 1), day("2024-03-06", 10, 3), day("2024-03-07", 1, 0)}};
  series[4] = {"Empty", "e", "avg", "", 1, {day("2024-3", 7)}};  // no usable day
  const auto t = build(json::array({{{"DataType", 1}}, {{"DataType", 3}}, {{"DataType", 4}}}));
  ASSERT_TRUE(t) << t.error().text();
  ASSERT_EQ(t->daily_headers.size(), 9u);
  EXPECT_EQ(t->daily_headers[7], "Min");
  EXPECT_EQ(t->daily_header_keys[8], "export_health_max");
  EXPECT_EQ(t->daily_rows[0], (std::vector<std::string>{"Heart", "hr", "2024-03-04", "10", "bpm", "Average", "1", "8", "12"}));
  EXPECT_EQ(t->daily_rows.back(), (std::vector<std::string>{"Steps", "steps", "2024-03-05", "1", "", "Total", "1", "", ""}));
  // (10*1 + 20*3 + 2*1) / 5
  ASSERT_EQ(t->week_rows.size(), 2u);
  EXPECT_EQ(t->week_rows[0][3], "14.4");
  EXPECT_EQ(t->week_rows[0][6], "4");
}

TEST_F(HealthDailyTest, EmptySelectionAndReadFailuresEndTheExportBeforeAnyDialog) {
  for (const char* payload : {"[]", "null", "{\"DataType\":1}", "not json"}) {
    const auto res = export_health_daily_excel(dest, "/tree", payload, reader());
    EXPECT_FALSE(res) << payload;
  }
  const auto empty = export_health_tables(dest, "/tree", "[]", "csv", reader());
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("no data to export"), std::string::npos);
  failing = 7;
  series[1] = {"Steps", "steps", "sum", "", 1, {day("2024-03-05", 1)}};
  const auto res = export_health_tables(dest, "/tree", R"([{"DataType":1},{"DataType":7}])", "csv", reader());
  EXPECT_FALSE(res);
  EXPECT_NE(res.error().text().find("the health database cannot be read"), std::string::npos);
  EXPECT_TRUE(dest.asked.empty());
}

TEST_F(HealthDailyTest, WeekKeysRunMondayToSunday) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-04", "2024-03-04"},  // Monday
      {"2024-03-10", "2024-03-04"},  // Sunday
      {"2024-01-03", "2024-01-01"},
      {"2021-01-01", "2020-12-28"},  // across a year
      {"2024-02-30", "2024-02-30"},  // no such day
      {"2024-3-04x", "2024-3-04x"},
      {"20240304", "20240304"},
  };
  for (const auto& [date, monday] : cases) EXPECT_EQ(health_week_key(date), monday) << date;
}

TEST_F(HealthDailyTest, NumbersAreShortestPlainDecimalsAsPythonWritesThem) {
  const double values[] = {7234, 0.5, 1e21, 0.1, 1.0 / 3, 123456789.125, 1e-7, -2.5, 5e-324, 1.7976931348623157e308};
  std::ostringstream args;
  std::vector<std::string> argv = {"/usr/bin/python3", "-c",
                                   "import sys\nfrom decimal import Decimal\n"
                                   "for a in sys.argv[1:]:\n"
                                   "    s = format(Decimal(repr(float.fromhex(a))), 'f')\n"
                                   "    print(s[:-2] if s.endswith('.0') else s)\n"};
  for (double v : values) {
    char hex[64];
    std::snprintf(hex, sizeof hex, "%a", v);
    argv.push_back(hex);
  }
  const auto out = test_util::run_program(argv);
  ASSERT_EQ(out.exit_code, 0);
  std::istringstream lines(out.out);
  for (double v : values) {
    std::string want;
    std::getline(lines, want);
    EXPECT_EQ(plain_number(v), want) << v;
  }
}

TEST_F(HealthDailyTest, WorkbookHasTheThreeSheetsAndTablesTheDailyDetails) {
  series[1] = {"Steps", "steps", "sum", "count", 1, {day("2024-03-05", 100, 2)}};
  const std::string book = (dir.path() / "Health.xlsx").string();
  dest.answer({book, ""});
  auto res = export_health_daily_excel(dest, "/tree", R"([{"DataType":1}])", reader());
  ASSERT_TRUE(res) << res.error().text();
  const json sheets = testing::read_workbook(TOBRIN_WORKBOOKS_ORACLE_DIR, book)["sheets"];
  ASSERT_EQ(sheets.size(), 3u);
  EXPECT_EQ(sheets[0]["name"], "Daily Details");
  EXPECT_EQ(sheets[1]["name"], "Weekly Summary");
  EXPECT_EQ(sheets[2]["name"], "Monthly Summary");
  EXPECT_EQ(sheets[1]["rows"][0][2], "Period");
  EXPECT_EQ(sheets[2]["rows"][1], json({"Steps", "steps", "2024-03", "100", "count", "Total", "2"}));

  const std::string csv = (dir.path() / "Health.csv").string();
  dest.answer({csv, ""});
  res = export_health_tables(dest, "/tree", R"([{"DataType":1}])", "csv", reader());
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_NE(MUST(read_file(csv)).find("Steps,steps,2024-03-05,100,count,Total,2"), std::string::npos);
  ASSERT_EQ(dest.asked.size(), 2u);
  EXPECT_EQ(dest.asked[1].pattern, "*.csv");
}

}  // namespace
}  // namespace tobrin::unback::workbooks
