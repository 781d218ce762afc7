/*
 * Checks how store databases are measured, how the results are saved and read back as a JSON
 * catalogue, and how dates are listed from them. Each test builds its own temporary folder of
 * small databases or junk files, so the tests share nothing but the constants. Expected times are
 * written as offsets from one fixed midnight, which lets the sums be checked by eye.
 */
#include "services/powerlog/catalogue.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_util.h"
#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::clock_table;
using testing::make_store_db;
using testing::time_zone_table;
using testing::timed_table;

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC

const char* kBattery = "PLBatteryAgent_EventBackward_Battery";
const char* kBatteryUI = "PLBatteryAgent_EventBackward_BatteryUI";
const char* kCoalition = "PLCoalitionAgent_EventInterval_CoalitionInterval";

// Runs one database per case, then two paths that hold no database. In the first case the earliest
// time comes from the coalition table (+50) and the latest from the battery table (+500), so the
// span is taken across tables and not from the first one with rows.
TEST(PowerlogMeasureTest, SpanOffsetAndClockBase) {
  test_util::TempDir dir;
  struct Case {
    std::string what;
    json tables;
    // No value means not measured, which differs from a measured entry of 0 and 0.
    std::optional<CatalogueEntry> want;
  } cases[] = {
      {"span over the tables that exist, an empty first table changes nothing",
       {{kBatteryUI, timed_table({})},
        {kBattery, timed_table({kMay1 + 100, kMay1 + 500})},
        {kCoalition, timed_table({kMay1 + 50})},
        {"PLLocaleAgent_EventForward_TimeZone", time_zone_table(7200, kMay1)}},
       CatalogueEntry{kMay1 + 50, kMay1 + 500, 7200}},
      {"relative times are shifted by the clock base",
       {{kBattery, timed_table({100, 900})}, {"PLStorageOperator_EventForward_TimeOffset", clock_table(kMay1, 50)}},
       CatalogueEntry{kMay1 + 100, kMay1 + 900, 0}},
      {"a clock base before 2001 is not applied",
       {{kBattery, timed_table({100, 900})}, {"PLStorageOperator_EventForward_TimeOffset", clock_table(5000, 50)}},
       CatalogueEntry{100, 900, 0}},
      {"tables that exist but are empty measure as 0 and 0", {{kBattery, timed_table({})}}, CatalogueEntry{0, 0, 0}},
      {"no time table: not measured", {{"SomethingElse", timed_table({kMay1})}}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives each case its own file, 0 to 4, so no case sees the tables of another.
    auto path = dir / ("powerlog_2024-05-01_" + std::to_string(n++) + ".PLSQL");
    make_store_db(path, {{"tables", c.tables}});
    EXPECT_EQ(measure_powerlog_db(path), c.want) << c.what;
  }
  auto text = dir / "powerlog_2024-05-01_text.PLSQL";
  std::ofstream(text) << "this is no database";
  EXPECT_EQ(measure_powerlog_db(text), std::nullopt);
  // An absent file gives the same empty answer as one that is not a database.
  EXPECT_EQ(measure_powerlog_db(dir / "absent.PLSQL"), std::nullopt);
  // Measuring never leaves a journal or a new file beside the databases.
  for (const auto& e : fs::directory_iterator(dir.path())) EXPECT_TRUE(e.path().string().ends_with(".PLSQL")) << e.path();
}

// Only the first of three files has a measurable span, so the catalogue must hold exactly one
// entry.
TEST(PowerlogCatalogueTest, RefreshWritesCompactJsonThatLoadsBack) {
  test_util::TempDir dir;
  make_store_db(dir / "powerlog_2024-05-01_A.PLSQL",
                {{"tables", {{kBattery, timed_table({kMay1 + 0.5, kMay1 + 3600})},
                             {"PLLocaleAgent_EventForward_TimeZone", time_zone_table(-18000, kMay1)}}}});
  // A valid database without a known time table gets no entry, not an entry of zeros.
  make_store_db(dir / "powerlog_2024-05-02_B.PLSQL", {{"tables", {{"Other", timed_table({kMay1})}}}});
  std::ofstream(dir / "powerlog_2024-05-03_C.plsql") << "";
  refresh_catalogue(dir.path());

  auto text = read_file(catalogue_file_path(dir.path()));
  ASSERT_TRUE(text);
  // The text is compared whole, so key order, spacing and number form all count. The half second
  // survives as 1714521600.5, and the maximum is 1714521600 + 3600 = 1714525200.
  EXPECT_EQ(*text, R"({"files":{"powerlog_2024-05-01_A.PLSQL":{"dataMax":1714525200.0,"dataMin":1714521600.5,"offset":-18000}}})");
  // The mask leaves the nine permission bits and the set-id and sticky bits; the expected mode is
  // 0644.
  EXPECT_EQ(fs::status(catalogue_file_path(dir.path())).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  auto loaded = load_catalogue(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (Catalogue{{"powerlog_2024-05-01_A.PLSQL", {kMay1 + 0.5, kMay1 + 3600, -18000}}}));
}

// One bad entry costs only itself: of four, b alone survives. The others have a minimum far too
// early (5000), a name that climbs out of the folder, and a text where a number belongs.
TEST(PowerlogCatalogueTest, UntrustedEntriesAndBadFilesAreDropped) {
  test_util::TempDir dir;
  ASSERT_TRUE(write_file_atomic(catalogue_file_path(dir.path()), std::string_view(R"({"files":{
      "a.PLSQL":{"dataMin":5000,"dataMax":1714521600,"offset":0},
      "b.PLSQL":{"dataMin":1714521600,"dataMax":1714521700,"offset":3600},
      "../c.PLSQL":{"dataMin":1714521600,"dataMax":1714521700,"offset":0},
      "d.PLSQL":{"dataMin":"x","dataMax":1714521700,"offset":0}}})")));
  auto loaded = load_catalogue(dir.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (Catalogue{{"b.PLSQL", {kMay1, kMay1 + 100, 3600}}}));

  // JSON cut off inside a key fails the whole load, as does a missing catalogue; neither reads as
  // an empty one.
  ASSERT_TRUE(write_file_atomic(catalogue_file_path(dir.path()), std::string_view(R"({"files":{"b.PL)")));
  EXPECT_FALSE(load_catalogue(dir.path()));
  EXPECT_FALSE(load_catalogue(dir / "absent"));
}

// Covers the sources a date can come from, and the files that give none. The first file's 21 h and
// 47 h after midnight UTC become 23 h and 49 h at UTC+2, so it spans three local days.
TEST(PowerlogListingTest, DatesFromCatalogueMeasurementOrName) {
  test_util::TempDir dir;
  // Measured: 23:00 on the 1st to 01:00 on the 3rd, device time UTC+2.
  make_store_db(dir / "powerlog_2024-05-01_09-41_A.PLSQL",
                {{"tables", {{kBattery, timed_table({kMay1 + 21 * 3600, kMay1 + 47 * 3600})},
                             {"PLLocaleAgent_EventForward_TimeZone", time_zone_table(7200, kMay1)}}}});
  // Not measurable: its name's second field stands in.
  make_store_db(dir / "powerlog_2024-06-01_B.PLSQL", {{"tables", {{"Other", timed_table({kMay1})}}}});
  // Garbage on disk, but the catalogue knows it: no database is opened for it.
  std::ofstream(dir / "powerlog_2024-07-01_C.PLSQL") << "garbage";
  // The saved time is ten days after May 1, so this file must list as 2024-05-11 although its name
  // says July 1.
  save_catalogue(dir.path(), {{"powerlog_2024-07-01_C.PLSQL", {kMay1 + 10 * 86400, kMay1 + 10 * 86400, 0}}});
  // Two fields only: neither measured nor three fields, so it adds nothing.
  std::ofstream(dir / "powerlog_2024-08-01.PLSQL") << "";
  // A folder with a fitting name is no store file and must appear in neither listing.
  fs::create_directory(dir / "powerlog_2024-09-01_D.PLSQL");

  auto dates = list_dates(dir.path());
  ASSERT_TRUE(dates) << dates.error().text();
  // The first three dates are the measured file's days, the fourth comes from the catalogue and
  // the last from a file name.
  EXPECT_EQ(*dates, (std::vector<std::string>{"2024-05-01", "2024-05-02", "2024-05-03", "2024-05-11", "2024-06-01"}));

  auto info = list_date_info(dir.path());
  ASSERT_TRUE(info);
  // One row per file, not per date: the three-day file gives one row, and the two-field name,
  // which added no date, still gets its own.
  ASSERT_EQ(info->size(), 4u);
  EXPECT_EQ((*info)[0].archive_date, "2024-05-01");
  EXPECT_EQ((*info)[0].data_min, "2024-05-01 23:00:00");
  EXPECT_EQ((*info)[0].data_max, "2024-05-03 01:00:00");
  EXPECT_EQ((*info)[1].archive_date, "2024-06-01");
  // A file that cannot be measured keeps its row, with empty times.
  EXPECT_EQ((*info)[1].data_min, "");
  EXPECT_EQ((*info)[2].data_min, "2024-05-11 00:00:00");
  EXPECT_EQ((*info)[3].archive_date, "2024-08-01");
  // Listings never write the catalogue.
  EXPECT_EQ(load_catalogue(dir.path())->size(), 1u);
}

// A folder that does not exist and one without usable files must give different error texts,
// because callers tell the two apart by them.
TEST(PowerlogListingTest, MissingFolderAndNoDataAreDistinctErrors) {
  test_util::TempDir dir;
  auto missing = list_dates(dir / "never-synced");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("powerlog_data_dir_missing"), std::string::npos);
  EXPECT_FALSE(list_date_info(dir / "never-synced"));

  // None of these ends in exactly .PLSQL: one is lower case, one still compressed and one a
  // partial file.
  for (const char* name : {"powerlog_2024-05-01_A.plsql", "powerlog_2024-05-01_A.PLSQL.gz", "x.PLSQL.part"})
    std::ofstream(dir / name) << "";
  for (auto r : {list_dates(dir.path()).error(), list_date_info(dir.path()).error()})
    EXPECT_NE(r.text().find("powerlog_no_plsql_data"), std::string::npos) << r.text();
}

}  // namespace
}  // namespace tobrin::services::powerlog
