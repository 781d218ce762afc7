// The raw table queries over a store made by Python's sqlite3: attribution,
// names, the node table, the user-app marks and filter, the name check, the
// App Store country and names, and the JSON form of values.
#include "services/powerlog/raw_queries.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "i18n/catalogue.h"
#include "services/powerlog/testing/stores.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

using nlohmann::json;
constexpr double kMay2 = 1714608000;  // 2024-05-02 00:00:00 UTC

TEST(RawQueryRules, TableNamesMustBePlainIdentifiers) {
  // Covers a leading underscore, a single letter and mixed digits, since no rule applies to the
  // first character alone.
  for (const char* ok : {"PLBatteryAgent_EventBackward_Battery", "a", "_1", "Z9_z"}) EXPECT_TRUE(is_plain_table_name(ok)) << ok;
  // The literal is split after \xa4 because a hex escape takes in every hex digit that follows,
  // and the "b" of "ble" is one.
  for (const char* bad : {"", "a-b", "a b", "a.b", "T\xc3\xa4" "ble", "x\"", "a;b", "\xd0\x90"}) EXPECT_FALSE(is_plain_table_name(bad)) << bad;
}

TEST(RawQueryRules, CountryFromTheWholeHoursOfTheOffset) {
  struct Case {
    std::int64_t offset;
    // 19800 is five and a half hours and must count as 5. -1800 truncates to 0, so it shares "gb"
    // with offset 0. 14400, 25200 and 36000 are hours 4, 7 and 10, which have no case and fall to
    // "us".
    const char* country;
  } cases[] = {{28800, "cn"}, {32400, "jp"}, {19800, "in"}, {21600, "in"}, {3600, "de"}, {10800, "de"},
               {0, "gb"},     {-1800, "gb"}, {-18000, "us"}, {14400, "us"}, {36000, "us"}, {25200, "us"}};
  for (const auto& c : cases) EXPECT_EQ(app_store_country_for_offset(c.offset), c.country) << c.offset;
}

TEST(RawQueryRules, NonFiniteNumbersTravelAsNull) {
  // The largest finite double guards the other side of the check: it must come through as a
  // number, not as null.
  double max = std::numeric_limits<double>::max();
  Row r{{"nan", std::nan("")}, {"inf", INFINITY}, {"ninf", -INFINITY}, {"max", max}, {"i", std::int64_t{-3}},
        {"t", std::string("a\xff")}, {"b", BlobValue{"\x01\x02"}}, {"flag", true}, {"none", std::monostate{}}};
  json j = row_json(r);
  EXPECT_TRUE(j["nan"].is_null() && j["inf"].is_null() && j["ninf"].is_null());
  EXPECT_EQ(j["max"].get<double>(), max);
  EXPECT_EQ(j["i"], -3);
  // Two bytes are 16 bits, which fill three base64 characters and leave one "=" of padding.
  EXPECT_EQ(j["b"], "AQI=");
  EXPECT_EQ(j["flag"], true);
  EXPECT_TRUE(j["none"].is_null());
  // The text value ends in the byte 0xff, which is not valid UTF-8; dump() would throw if row_json
  // passed it on unchanged.
  EXPECT_NO_THROW((void)j.dump());
}

// Builds a new store for each test. Its rows mix apps listed in the all-apps table (com.game,
// com.chat), an app missing from it (org.store.app) and system processes, so that the tests can
// tell the sources of names and marks apart.
class RawQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    // The expected names include English texts such as "Home Screen", so the language has to be
    // fixed before a query runs.
    ASSERT_TRUE(i18n::select_language("en-US"));
    // In the coalition table below, rows 1 and 2 share CoalitionID 10; the tests expect the
    // second, a WebKit process, to be credited to com.game. Coalitions 11 and 12 have one row
    // each.
    json timed_cols = {"ID integer primary key", "timestamp real", "CoalitionID integer", "BundleId text", "cpu_time real"};
    testing::make_store_db(
        dir / "a.PLSQL",
        {{"tables",
          {{"PLApplicationAgent_EventNone_AllApps",
            {{"columns", {"ID integer primary key", "timestamp real", "AppBundleId text", "AppName text",
                          "AppExecutable text", "AppType integer"}},
             {"rows", {{1, 1, "com.game", "Game", "GameExe", 4}, {2, 1, "com.chat", "Chat", "", 4}}}}},
           {"PLCoalitionAgent_EventInterval_CoalitionInterval",
            {{"columns", timed_cols},
             {"rows", {{1, kMay2 + 10, 10, "com.game", 5.0}, {2, kMay2 + 20, 10, "com.apple.WebKit.Networking", 2.5},
                       {3, kMay2 + 30, 11, "com.apple.springboard", 1.0}, {4, kMay2 + 40, 12, "org.store.app", 1.0}}}}},
           {"PLPushAgent_EventPoint_ReceivedPush",
            {{"columns", {"ID integer primary key", "timestamp real", "BundleID text"}},
             {"rows", {{1, kMay2 + 50, "com.apple.springboard"}, {2, kMay2 + 60, "com.chat"}}}}},
           {"PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate",
            {{"columns", {"ID integer primary key", "timestamp real", "timeInterval real", "NotificationBundleID text",
                          "Count integer"}},
             {"rows", {{1, kMay2 + 3600, 3600, "com.chat", 4}, {2, kMay2 + 3600, 3600, "com.apple.springboard", 9},
                       {3, kMay2 + 7200, 3600, "org.store.app.widget", 1}}}}},
           {"PLAccountingOperator_EventNone_Nodes",
            {{"columns", {"ID integer primary key", "Name text"}},
             {"rows", {{1, "com.game"}, {2, "com.apple.WebKit.Networking"}, {3, "CPU"}, {4, "com.apple.lost"}}}}}}}});
    query = testing::context_over(dir.path(), {"a.PLSQL"}, true);
  }
  // Tests that run later in the same process find zh-CN selected, not the en-US chosen in SetUp.
  void TearDown() override { EXPECT_TRUE(i18n::select_language("zh-CN")); }
  // Gives one text for each row of the table, in row order. A missing key shows as "-", which
  // keeps an absent mark distinct from one that is false and from a null, whose text is empty.
  static std::vector<std::string> column(const TableRows& t, const std::string& table, const std::string& key) {
    std::vector<std::string> out;
    for (const auto& [name, rows] : t) {
      if (name != table) continue;
      for (const auto& r : rows) out.push_back(r.contains(key) ? value_as_text(r.at(key)) : "-");
    }
    return out;
  }
  // Members are destroyed in reverse order, so the query goes before the directory that holds its
  // store. Keep dir declared first.
  test_util::TempDir dir;
  std::unique_ptr<PowerlogQuery> query;
};

constexpr const char* kCoalition = "PLCoalitionAgent_EventInterval_CoalitionInterval";
constexpr const char* kPush = "PLPushAgent_EventPoint_ReceivedPush";
constexpr const char* kNodes = "PLAccountingOperator_EventNone_Nodes";
constexpr const char* kNotifications = "PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate";

TEST_F(RawQueryTest, EveryRowAttributedAndNamedWithTheNodesResolved) {
  NameMap installed{{"org.store.app", "Store App"}};
  // Asks for the coalition table twice and for a table the store lacks. The repeat must not add an
  // entry, and the missing table must keep its place with an empty list instead of failing the
  // call.
  auto t = MUST(query_multi_raw(*query, {kCoalition, "Absent", kNodes, kCoalition}, &installed));
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[1].first, "Absent");
  EXPECT_TRUE(t[1].second.empty());
  // Four rows remain: the WebKit row takes the identifier com.game but is not folded into the
  // game's own row.
  EXPECT_EQ(column(t, kCoalition, "BundleId"),
            (std::vector<std::string>{"com.game", "com.game", "com.apple.springboard", "org.store.app"}));
  // The identifier a row had before it was credited to another app is kept here; rows that were
  // not moved lack the key.
  EXPECT_EQ(column(t, kCoalition, "attributedFrom"), (std::vector<std::string>{"-", "com.apple.WebKit.Networking", "-", "-"}));
  // "Game" comes from the store's all-apps table and "Store App" from the installed map, so both
  // sources must reach the rows.
  EXPECT_EQ(column(t, kCoalition, "appName"), (std::vector<std::string>{"Game", "Game", "Home Screen", "Store App"}));
  // For a node the owner goes into a key of its own, and only the WebKit node gets one.
  EXPECT_EQ(column(t, kNodes, "resolvedBundleID"), (std::vector<std::string>{"-", "com.game", "-", "-"}));
  EXPECT_EQ(column(t, kNodes, "appName"), (std::vector<std::string>{"Game", "Game", "CPU", "System (unattributed)"}));
  // The CPU node is neither a user app nor marked as system, so it has neither flag.
  // com.apple.lost finds no owner and is marked as system in the next check.
  EXPECT_EQ(column(t, kNodes, "isUserApp"), (std::vector<std::string>{"true", "true", "-", "-"}));
  EXPECT_EQ(column(t, kNodes, "isSystem"), (std::vector<std::string>{"-", "-", "-", "true"}));
  json j = table_rows_json(t);
  EXPECT_EQ(j["Absent"], json::array());
}

TEST_F(RawQueryTest, UserAppQueryMarksRowsAndFiltersTheUserAppTables) {
  auto t = MUST(query_multi_raw_user_apps(*query, {kCoalition, kPush}, nullptr));
  // The system process's row leaves the user-app-only table and stays, unmarked, in the other.
  EXPECT_EQ(column(t, kCoalition, "ID"), (std::vector<std::string>{"1", "2", "4"}));
  EXPECT_EQ(column(t, kCoalition, "isUserApp"), (std::vector<std::string>{"true", "true", "true"}));
  // Row 4 is org.store.app, which is not in the all-apps table, and no installed map is passed. It
  // still counts as a user app but lacks this mark.
  EXPECT_EQ(column(t, kCoalition, "isAppBundle"), (std::vector<std::string>{"true", "true", "-"}));
  // The push table is not on the user-apps-only list, so its springboard row is kept.
  EXPECT_EQ(column(t, kPush, "BundleID"), (std::vector<std::string>{"com.apple.springboard", "com.chat"}));
  EXPECT_EQ(column(t, kPush, "isUserApp"), (std::vector<std::string>{"-", "true"}));
}

TEST_F(RawQueryTest, NotificationRowsAreKeptAndNamedByTheirNotifiedApp) {
  NameMap installed{{"org.store.app", "Store App"}};
  auto t = MUST(query_multi_raw_user_apps(*query, {kNotifications}, &installed));
  // The system's own notifications leave this user-app-only table; the apps' stay, named.
  EXPECT_EQ(column(t, kNotifications, "NotificationBundleID"), (std::vector<std::string>{"com.chat", "org.store.app.widget"}));
  // org.store.app.widget has no entry of its own and takes the name of org.store.app.
  EXPECT_EQ(column(t, kNotifications, "appName"), (std::vector<std::string>{"Chat", "Store App"}));
  EXPECT_EQ(column(t, kNotifications, "isUserApp"), (std::vector<std::string>{"true", "true"}));
  // The widget's full identifier is not among the known ones, which hold only org.store.app, so it
  // is named and counted as a user app without this mark.
  EXPECT_EQ(column(t, kNotifications, "isAppBundle"), (std::vector<std::string>{"true", "-"}));
}

TEST_F(RawQueryTest, AnInvalidNameFailsTheWholeCallAfterValidOnes) {
  for (const char* bad : {"a-b", "", "x y", "T\xc3\xa4"}) {
    // The valid table comes first, so the error has to replace rows that were already read.
    auto r = query_multi_raw(*query, {kCoalition, bad}, nullptr);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), kErrInvalidTableName);
    auto u = query_multi_raw_user_apps(*query, {kPush, bad}, nullptr);
    ASSERT_FALSE(u) << bad;
    // The two queries have different texts, which shows which of them refused the name.
    EXPECT_EQ(u.error().text(), kErrInvalidUserAppsTableName);
  }
}

TEST_F(RawQueryTest, AppStoreNamesFillOnlyRowsWithoutTheirOwn) {
  // Without an installed map nothing supplies a name for org.store.app, which leaves one row for
  // the lookup to fill.
  auto t = MUST(query_multi_raw(*query, {kCoalition, kPush}, nullptr));
  std::vector<std::string> asked;
  fill_app_store_names(t, [&](const std::vector<std::string>& keys) {
    asked = keys;
    // The extra com.chat answer must be ignored, because that row already has the name "Chat".
    return std::map<std::string, std::string>{{"org.store.app", "Fetched"}, {"com.chat", "Not asked"}};
  });
  // Only the row named by its own key is looked up; named and system rows are not.
  EXPECT_EQ(asked, std::vector<std::string>{"org.store.app"});
  // Index 3 is the org.store.app row, the fourth in the coalition table.
  EXPECT_EQ(column(t, kCoalition, "appName")[3], "Fetched");
  EXPECT_EQ(column(t, kPush, "appName")[1], "Chat");
}

}  // namespace
}  // namespace tobrin::services::powerlog
