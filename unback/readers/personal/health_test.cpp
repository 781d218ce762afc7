#include "unback/readers/personal/health.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numeric>
#include <optional>
#include <random>

#include "testing/test_util/bounded_call.h"
#include "testing/test_util/busy_pool.h"
#include "testing/test_util/read_result.h"
#include "unback/readers/personal/testing/health_test_env.h"

namespace tobrin::unback::personal {
namespace {

using test_util::error_text;
using test_util::records_json;

class HealthOverviewTest : public HealthTest {
 protected:
  std::vector<HealthSummaryRow> overview() { return MUST(read_health_overview(tree())); }
};

const HealthSummaryRow* row_of(const std::vector<HealthSummaryRow>& rows, std::int64_t type) {
  for (const auto& r : rows)
    if (r.DataType == type) return &r;
  return nullptr;
}

TEST_F(HealthOverviewTest, ATreeWithoutHealthDataIsAnEmptyList) {
  const auto r = read_health_overview(tree());
  EXPECT_TRUE(r);
  EXPECT_EQ(records_json(r).dump(), "[]");
}

TEST_F(HealthOverviewTest, MonthBoundsAreLocalMidnights) {
  // 23:30 on 31 January in New York is already February in UTC.
  const auto [start, next] = month_bounds(local(2024, 1, 31, 23, 30));
  EXPECT_EQ(start, local(2024, 1, 1));
  EXPECT_EQ(next, local(2024, 2, 1));
  // Across the change to summer time the month still ends at local midnight.
  const auto [march, april] = month_bounds(local(2024, 3, 20, 12));
  EXPECT_EQ(march, local(2024, 3, 1));
  EXPECT_EQ(april, local(2024, 4, 1));
  EXPECT_EQ(april - march, 31 * 86400 - 3600);
}

TEST_F(HealthOverviewTest, EachModeGivesItsMonthFigure) {
  std::string sql;
  int id = 1;
  // Unknown type: average of the month of its latest sample.
  for (int day = 11; day <= 15; ++day) sql += quantity_sql(id++, local(2024, 1, day), local(2024, 1, day, 1), 9999, day - 10);
  // Heart rate is stored per second and shown per minute.
  sql += quantity_sql(id++, local(2024, 1, 5, 8), local(2024, 1, 5, 8), 5, 1.0);
  sql += quantity_sql(id++, local(2024, 1, 6, 8), local(2024, 1, 6, 8), 5, 2.0);
  sql += quantity_sql(id++, local(2023, 12, 6, 8), local(2023, 12, 6, 8), 5, 9.0);  // another month
  // Sleep: 27000 seconds in the month of its latest end.
  sql += category_sql(id++, local(2024, 2, 1, 23), local(2024, 2, 2, 5), 63, 3);
  sql += category_sql(id++, local(2024, 2, 2, 5), local(2024, 2, 2, 6, 30), 63, 4);
  // A type whose only sample lies at the time base: no figure.
  sql += quantity_sql(id++, 0, 0, 3, 70);
  samples(sql);
  const auto rows = overview();
  ASSERT_EQ(rows.size(), 4u);
  const HealthSummaryRow* unknown = row_of(rows, 9999);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(to_json_record(*unknown).dump(),
            R"({"Source":"healthdb_secure.sqlite","Category":"Unknown type","Table":"type_9999","Count":5,"Detail":"",)"
            R"("DataType":9999,"Value":3.0,"Mode":"avg","Unit":""})");
  EXPECT_DOUBLE_EQ(row_of(rows, 5)->Value, 90);
  EXPECT_EQ(row_of(rows, 5)->Count, 3);
  EXPECT_EQ(row_of(rows, 5)->Table, "heartRate");
  EXPECT_EQ(row_of(rows, 63)->Value, 7.5);
  EXPECT_EQ(row_of(rows, 63)->Mode, "duration");
  EXPECT_EQ(row_of(rows, 3)->Value, 0);
}

TEST_F(HealthOverviewTest, SumsCountEachSlotFromTheBetterSourceOnly) {
  sources(
      "INSERT INTO sources(ROWID, name) VALUES(1, 'Watch'), (2, 'Phone');"
      "INSERT INTO source_order VALUES(7, 1, 0), (7, 2, 1);");
  const double ten = local(2024, 1, 20, 10);
  samples("INSERT INTO data_provenances(ROWID, source_id) VALUES(11, 1), (12, 2);" +
          quantity_sql(1, ten, ten + 299, 7, 100, 12) + quantity_sql(2, ten + 60, ten + 180, 7, 40, 11) +
          quantity_sql(3, local(2024, 1, 21, 9), local(2024, 1, 21, 9, 1), 7, 10, 12) +
          quantity_sql(4, local(2023, 12, 31, 23), local(2023, 12, 31, 23, 1), 7, 1000, 12));
  const auto rows = overview();
  const HealthSummaryRow* steps = row_of(rows, 7);
  ASSERT_TRUE(steps);
  EXPECT_EQ(steps->Value, 50);
  EXPECT_EQ(steps->Count, 4);
  EXPECT_EQ(steps->Mode, "sum");
  EXPECT_EQ(steps->Unit, "步");
}

TEST_F(HealthOverviewTest, RowsSortByRankThenCodeWithSourcesLast) {
  // Code 4000 holds electrocardiograms (it has ECG rows); 144 holds none and is unknown.
  samples(quantity_sql(1, 100, 100, 4242, 1) + quantity_sql(2, 100, 100, 5, 1) + quantity_sql(3, 100, 100, 9999, 1) +
          quantity_sql(4, 100, 100, 7, 1) + quantity_sql(5, 100, 100, 3, 1) + quantity_sql(7, 100, 100, 144, 1) +
          "INSERT INTO samples VALUES(6, 100, 130, 4000); INSERT INTO ecg_samples VALUES(6, 60, NULL, 1);"
          "CREATE TABLE sources(ROWID INTEGER PRIMARY KEY, name TEXT); INSERT INTO sources VALUES(1, 'x');");
  sources("INSERT INTO sources(ROWID, name) VALUES(1, 'Watch'), (2, 'Phone');");
  const auto rows = overview();
  std::vector<std::string> order;
  for (const auto& r : rows) order.push_back(r.Table + "@" + r.Source);
  EXPECT_EQ(order, (std::vector<std::string>{"stepCount@healthdb_secure.sqlite", "heartRate@healthdb_secure.sqlite",
                                             "bodyMass@healthdb_secure.sqlite", "ecgSample@healthdb_secure.sqlite",
                                             "type_144@healthdb_secure.sqlite", "type_4242@healthdb_secure.sqlite",
                                             "type_9999@healthdb_secure.sqlite", "sources@healthdb_secure.sqlite",
                                             "sources@healthdb.sqlite"}));
  const HealthSummaryRow* ecg = row_of(rows, 4000);
  ASSERT_TRUE(ecg);
  EXPECT_EQ(ecg->Category, "ECG");
  EXPECT_EQ(ecg->Count, 1);
  const HealthSummaryRow& src = rows.back();
  EXPECT_EQ(to_json_record(src).dump(),
            R"({"Source":"healthdb.sqlite","Category":"Data Sources","Table":"sources","Count":2,)"
            R"("Detail":"Apps and devices that wrote health data","DataType":-1,"Value":0.0,"Mode":"","Unit":""})");
}

TEST_F(HealthOverviewTest, EmptySourcesAddNoRowAndBrokenDatabasesFail) {
  sources("");
  samples("");
  EXPECT_TRUE(overview().empty());
  std::filesystem::remove(in_tree(kSampleDb));
  std::ofstream(in_tree(kSampleDb)) << "not a database at all, only text long enough to look like a header";
  const auto r = read_health_overview(tree());
  EXPECT_FALSE(r);
}

TEST_F(HealthOverviewTest, NamesFollowTheLanguage) {
  samples(quantity_sql(1, 100, 100, 7, 1) + quantity_sql(2, 100, 100, 9999, 1));
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  const auto rows = overview();
  EXPECT_EQ(rows[0].Category, "步数");
  EXPECT_EQ(rows[1].Category, "未知类型");
}

class HealthDailyTest : public HealthTest {
 protected:
  HealthDailySeries daily(std::int64_t type) {
    auto [series, done] = read_health_daily(tree(), type);
    EXPECT_TRUE(done) << done.error().text();
    return series;
  }
  // {"YYYY-MM-DD": [count, sum]} of type 7 from Python's sqlite3.
  nlohmann::json python_days() {
    const auto out = test_util::run_program(
        {"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/health_days.py", in_tree(kSampleDb).string(), "7"});
    EXPECT_EQ(out.exit_code, 0) << out.out;
    return nlohmann::json::parse(out.out, nullptr, false);
  }
};

TEST_F(HealthDailyTest, ATypeWithoutEntriesAndATreeWithoutData) {
  const auto [series, done] = read_health_daily(tree(), 4242);
  ASSERT_TRUE(done) << error_text(done);
  EXPECT_EQ(to_json_record(series).dump(),
            R"({"DataType":4242,"Identifier":"type_4242","Name":"","Mode":"avg","Unit":"","Scale":1.0,"Points":[]})");
}

TEST_F(HealthDailyTest, SleepNightsSplitAtSixInTheEvening) {
  EXPECT_EQ(sleep_night_key(static_cast<std::int64_t>(local(2024, 3, 10, 17, 59)) + 978307200), "2024-03-09");
  EXPECT_EQ(sleep_night_key(static_cast<std::int64_t>(local(2024, 3, 10, 18, 0)) + 978307200), "2024-03-10");
  EXPECT_EQ(sleep_night_key(static_cast<std::int64_t>(local(2024, 3, 1, 0, 30)) + 978307200), "2024-02-29");
}

TEST_F(HealthDailyTest, ANightAddsItsStagesAndIsDatedByItsEnd) {
  samples(category_sql(1, local(2024, 3, 4, 23, 10), local(2024, 3, 5, 1, 0), 63, 3) +
          category_sql(2, local(2024, 3, 5, 1, 0), local(2024, 3, 5, 1, 20), 63, 2) +
          category_sql(3, local(2024, 3, 5, 1, 20), local(2024, 3, 5, 6, 40), 63, 4) +
          // An evening doze that ended the day it began, and the night after the next.
          category_sql(4, local(2024, 3, 5, 19, 0), local(2024, 3, 5, 20, 0), 63, 5) +
          category_sql(5, local(2024, 3, 6, 23, 0), local(2024, 3, 7, 7, 0), 63, 0));
  const HealthDailySeries s = daily(63);
  EXPECT_EQ(s.Identifier, "sleepAnalysis");
  ASSERT_EQ(s.Points.size(), 2u);
  EXPECT_EQ(to_json_record(s.Points[1]).dump(),
            R"({"Date":"2024-03-05","Count":4,"Sum":0.0,"Avg":0.0,"Min":0.0,"Max":0.0,"DurationSec":29400.0,)"
            R"("StageSec":{"awake":1200.0,"core":6600.0,"deep":19200.0,"rem":3600.0}})");
  EXPECT_EQ(s.Points[0].Date, "2024-03-07");
  EXPECT_EQ(s.Points[0].DurationSec, 28800);
}

TEST_F(HealthDailyTest, TheExampleNightAloneAndWithAnAfternoonNap) {
  const std::string night = category_sql(1, local(2024, 1, 9, 23, 10), local(2024, 1, 10, 1, 0), 63, 3) +
                            category_sql(2, local(2024, 1, 10, 1, 0), local(2024, 1, 10, 1, 20), 63, 2) +
                            category_sql(3, local(2024, 1, 10, 1, 20), local(2024, 1, 10, 6, 40), 63, 4);
  samples(night);
  auto s = daily(63);
  ASSERT_EQ(s.Points.size(), 1u);
  EXPECT_EQ(s.Points[0].Date, "2024-01-10");
  EXPECT_EQ(s.Points[0].Count, 3);
  EXPECT_EQ(s.Points[0].DurationSec, 25800);
  EXPECT_EQ(s.Points[0].StageSec, (std::map<std::string, double>{{"awake", 1200}, {"core", 6600}, {"deep", 19200}}));

  std::filesystem::remove(in_tree(kSampleDb));
  samples(night + category_sql(4, local(2024, 1, 10, 14, 0), local(2024, 1, 10, 15, 0), 63, 3));
  s = daily(63);
  ASSERT_EQ(s.Points.size(), 1u);
  EXPECT_EQ(s.Points[0].Date, "2024-01-10");
  EXPECT_EQ(s.Points[0].Count, 4);
  EXPECT_EQ(s.Points[0].StageSec["core"], 6600 + 3600);
}

TEST_F(HealthDailyTest, GeneralDaysSkipReadingsOfZero) {
  const std::string day = "INSERT INTO samples VALUES(99, 0, 0, 77);";  // another type, ignored
  std::string sql = day;
  int id = 1;
  for (std::int64_t type : {5, 3, 4242}) {
    sql += quantity_sql(id++, local(2024, 5, 1, 9), local(2024, 5, 1, 9, 1), type, 0);
    sql += quantity_sql(id++, local(2024, 5, 2, 9), local(2024, 5, 2, 8), type, 2);  // ends before it starts
    sql += quantity_sql(id++, local(2024, 5, 2, 10), local(2024, 5, 2, 10, 0, 30), type, 4);
  }
  samples(sql);
  for (std::int64_t type : {5, 3, 4242}) {
    const auto s = daily(type);
    ASSERT_EQ(s.Points.size(), 1u) << type;
    EXPECT_EQ(to_json_record(s.Points[0]).dump(),
              R"({"Date":"2024-05-02","Count":2,"Sum":6.0,"Avg":3.0,"Min":2.0,"Max":4.0,"DurationSec":30.0})")
        << type;
  }
}

TEST_F(HealthDailyTest, SumDaysCountTheBetterSourceOnce) {
  sources("INSERT INTO source_order VALUES(7, 1, 0), (7, 2, 1);");
  const double t = local(2024, 6, 1, 10);
  samples("INSERT INTO data_provenances(ROWID, source_id) VALUES(11, 1), (12, 2);" + quantity_sql(1, t, t + 290, 7, 100, 12) +
          quantity_sql(2, t + 5, t + 200, 7, 80, 11) + quantity_sql(3, local(2024, 6, 2, 10), local(2024, 6, 2, 10, 1), 7, 5, 12));
  const auto s = daily(7);
  ASSERT_EQ(s.Points.size(), 2u);
  EXPECT_EQ(to_json_record(s.Points[1]).dump(),
            R"({"Date":"2024-06-01","Count":1,"Sum":80.0,"Avg":0.0,"Min":0.0,"Max":0.0,"DurationSec":195.0})");
  EXPECT_EQ(s.Points[0].Date, "2024-06-02");
}

TEST_F(HealthDailyTest, DaySumsAgreeWithPythonAcrossTheClockChange) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> when(local(2024, 3, 8), local(2024, 3, 13));
  std::uniform_int_distribution<int> steps(1, 900);
  std::string sql;
  for (int i = 1; i <= 400; ++i) {
    const double start = std::floor(when(rng) / 600) * 600;  // one sample per ten-minute slot at most
    sql += fmt::format("INSERT OR IGNORE INTO samples VALUES({0}, {1:.17g}, {2:.17g}, 7);"
                       "INSERT OR IGNORE INTO quantity_samples VALUES({0}, {3}, NULL, NULL);",
                       static_cast<std::int64_t>(start), start, start + 120, steps(rng));
  }
  samples(sql);
  const auto want = python_days();
  const auto s = daily(7);
  ASSERT_EQ(s.Points.size(), want.size());
  for (const auto& p : s.Points) {
    ASSERT_TRUE(want.contains(p.Date)) << p.Date;
    EXPECT_EQ(p.Count, want[p.Date][0].get<std::int64_t>()) << p.Date;
    EXPECT_EQ(p.Sum, want[p.Date][1].get<double>()) << p.Date;
  }
  for (std::size_t i = 1; i < s.Points.size(); ++i) EXPECT_GT(s.Points[i - 1].Date, s.Points[i].Date);
}

TEST_F(HealthDailyTest, DaySumsAddTheSamplesInStartOrderToTheLastBit) {
  // Rows stored out of time order, equal starts, values of many magnitudes:
  // another order of addition changes the last bits of the sums. Ids far
  // apart make a long table, read in many ranges at once.
  for (const int id_step : {1, 2999}) {
    std::mt19937 rng(11);
    std::vector<int> ids(600);
    std::iota(ids.begin(), ids.end(), 1);
    std::shuffle(ids.begin(), ids.end(), rng);
    std::uniform_int_distribution<int> slot(0, 3 * 24 * 6 - 1);
    std::uniform_real_distribution<double> mantissa(1, 10);
    std::uniform_int_distribution<int> exponent(-3, 7);
    std::string sql = "BEGIN;";
    for (int id : ids) {
      const double start = local(2024, 3, 9) + 600.0 * slot(rng);
      sql += quantity_sql(id * id_step, start, start + 60, 7, mantissa(rng) * std::pow(10.0, exponent(rng)));
    }
    std::filesystem::remove(in_tree(kSampleDb));
    samples(sql + "COMMIT;");
    const auto want = python_days();
    const auto s = daily(7);
    ASSERT_GE(s.Points.size(), 3u);
    ASSERT_EQ(s.Points.size(), want.size());
    for (const auto& p : s.Points) {
      ASSERT_TRUE(want.contains(p.Date)) << p.Date;
      EXPECT_EQ(p.Count, want[p.Date][0].get<std::int64_t>()) << id_step << " " << p.Date;
      EXPECT_EQ(fmt::format("{:a}", p.Sum), fmt::format("{:a}", want[p.Date][1].get<double>())) << id_step << " " << p.Date;
    }
  }
}

TEST_F(HealthDailyTest, SourcesAreRankedAlikeInOneRangeOfIdsAndInMany) {
  // Two sources a minute apart, each sample overlapping the other's slot,
  // over two days; the same rows under near and far ids give the same series.
  sources("INSERT INTO source_order VALUES(7, 2, 0), (7, 1, 1);");
  const auto series = [&](int id_step) {
    std::string sql = "BEGIN; INSERT INTO data_provenances(ROWID, source_id) VALUES(1, 1), (2, 2);";
    for (int i = 1; i <= 400; ++i) {
      const double start = local(2024, 6, 1, 20) + 390.0 * i;
      sql += quantity_sql(i * id_step, start, start + 400, 7, i % 13 + 0.25, 1 + i % 2);
    }
    std::filesystem::remove(in_tree(kSampleDb));
    samples(sql + "COMMIT;");
    return to_json_record(daily(7)).dump();
  };
  const std::string near = series(1);
  EXPECT_EQ(series(4001), near);
  EXPECT_EQ(series(-4001), near);
  EXPECT_NE(near.find(R"("Date":"2024-06-02")"), std::string::npos) << near;
}

TEST_F(HealthDailyTest, ADayWhoseRowsComeBackInALaterRangeOfIdsKeepsThemAll) {
  // Ids 1-3 and 150001-150005 make two ranges; June 1 is in both, its later
  // rows at the positions where its first ones ended.
  const double june1 = local(2024, 6, 1, 10), june2 = local(2024, 6, 2, 10);
  std::string sql = "BEGIN;";
  for (int i = 0; i < 3; ++i) sql += quantity_sql(1 + i, june1 + 600 * i, june1 + 600 * i + 60, 7, 1 << i);
  for (int i = 0; i < 3; ++i) sql += quantity_sql(150001 + i, june2 + 600 * i, june2 + 600 * i + 60, 7, 100);
  for (int i = 0; i < 2; ++i) sql += quantity_sql(150004 + i, june1 + 3000 + 600 * i, june1 + 3060 + 600 * i, 7, 8 << i);
  samples(sql + "COMMIT;");
  const auto s = daily(7);
  ASSERT_EQ(s.Points.size(), 2u);
  EXPECT_EQ(s.Points[0].Date, "2024-06-02");
  EXPECT_EQ(s.Points[0].Sum, 300);
  EXPECT_EQ(s.Points[1].Date, "2024-06-01");
  EXPECT_EQ(s.Points[1].Count, 5);
  EXPECT_EQ(s.Points[1].Sum, 31);
}

TEST_F(HealthDailyTest, ALongSeriesIsReadWhileEveryThreadOfThePoolIsBusy) {
  // Ids far apart make many ranges, and no thread of the shared pool is free
  // to read them: the reading call does it all itself.
  const double june1 = local(2024, 6, 1, 1);
  std::string sql = "BEGIN;";
  for (int i = 0; i < 40; ++i) sql += quantity_sql(1 + i * 200000, june1 + 600 * i, june1 + 600 * i + 60, 7, 1 + i);
  samples(sql + "COMMIT;");
  std::optional<HealthDailySeries> s;
  {
    test_util::BusyPool busy;
    ASSERT_TRUE(busy.held());
    s = test_util::call_within(std::chrono::seconds(60), [this] { return daily(7); });
  }
  ASSERT_TRUE(s.has_value()) << "the read waited for the pool";
  ASSERT_EQ(s->Points.size(), 1u);
  EXPECT_EQ(s->Points[0].Count, 40);
  EXPECT_EQ(s->Points[0].Sum, 40 * 41 / 2);
}

TEST_F(HealthDailyTest, AMismatchedOrBrokenDatabaseFails) {
  const auto fails = [&](std::int64_t type, std::string_view text) {
    auto [series, done] = read_health_daily(tree(), type);
    ASSERT_FALSE(done) << type;
    EXPECT_TRUE(series.Points.empty());
    EXPECT_NE(done.error().text().find(text), std::string::npos) << done.error().text();
  };
  make_db(in_tree(kSampleDb), "CREATE TABLE other(x);");
  fails(5, "no such table");
  fails(7, "no such table");
  // Samples far apart without their quantity table: the ranges read in parallel fail too.
  std::filesystem::remove(in_tree(kSampleDb));
  make_db(in_tree(kSampleDb),
          "CREATE TABLE samples(data_id INTEGER PRIMARY KEY, start_date REAL, end_date REAL, data_type INTEGER);"
          "INSERT INTO samples VALUES(1, 1e8, 1e8, 7), (900000, 1e8, 1e8, 7);");
  fails(7, "no such table: quantity_samples");
  std::filesystem::remove(in_tree(kSampleDb));
  std::ofstream(in_tree(kSampleDb)) << "not a database at all, only text long enough to look like a header";
  auto [series, done] = read_health_daily(tree(), 5);
  EXPECT_FALSE(done);
  EXPECT_EQ(series.Identifier, "heartRate");
}

}  // namespace
}  // namespace tobrin::unback::personal
