#include "unback/readers/apps/installed_apps.h"

#include <gtest/gtest.h>

#include "testing/test_util/read_result.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/apps/app_words.h"
#include "unback/readers/apps/testing/apps_test_env.h"

namespace tobrin::unback::apps {
namespace {

using test_util::error_text;
using test_util::records_json;

using json = nlohmann::ordered_json;

std::map<std::string, json> rows_by_id(const Result<std::vector<InstalledApp>>& r) {
  std::map<std::string, json> out;
  for (const auto& row : records_json(r)) out[row["BundleID"]] = row;
  return out;
}

TEST(InstalledApps, NamesVersionsTypesAndTheNameMap) {
  FixtureTree t;
  write_plist(t.at(std::string(common::tree::kInstalledAppsPlist)),
              {{"com.a.named", {{"CFBundleDisplayName", "  Alpha  "}, {"CFBundleShortVersionString", " 1.2 "},
                                {"ApplicationType", "User"}}},
               {"com.a.spaces", {{"CFBundleDisplayName", "   "}, {"CFBundleName", "Beta"}}},
               {"com.a.number", {{"CFBundleDisplayName", 42}, {"CFBundleShortVersionString", 7}}},
               {"com.a.nested", {{"iTunesMetadata", {{"Metadata", {{"itemName", "Deep"}}}}}}},
               {"com.a.outer-wins", {{"Name", "Outer"}, {"iTunesMetadata", {{"itemName", "Inner"}}}}},
               {"com.a.in-array", {{"iTunesMetadata", json::array({{{"itemName", "Hidden"}}})}}},
               {"com.a.mapped", {{"ApplicationType", "System"}}},
               {"com.a.case", json::object()},
               {"com.a.bare", json::object()},
               {"not-a-dict", "text"},
               {"list", json::array({1, 2})}});
  const AppNameMap names = {{"com.a.mapped", "From Device"}, {"COM.A.CASE", "Wrong Case"},
                            {"com.a.named", "Loses"}};

  const auto r = read_installed_apps(t.tree(), names);
  ASSERT_TRUE(r) << error_text(r);
  ASSERT_TRUE(records_json(r).is_array());
  auto rows = rows_by_id(r);
  EXPECT_EQ(rows.size(), 9u) << "entries that are not dictionaries are not listed";
  EXPECT_EQ(rows["com.a.named"], (json{{"BundleID", "com.a.named"}, {"DisplayName", "Alpha"},
                                      {"Version", " 1.2 "}, {"AppType", "User"}}));
  EXPECT_EQ(rows["com.a.spaces"]["DisplayName"], "Beta");
  EXPECT_EQ(rows["com.a.number"]["DisplayName"], "42");
  EXPECT_EQ(rows["com.a.number"]["Version"], "") << "a version that is no text";
  EXPECT_EQ(rows["com.a.nested"]["DisplayName"], "Deep");
  EXPECT_EQ(rows["com.a.outer-wins"]["DisplayName"], "Outer");
  EXPECT_EQ(rows["com.a.in-array"]["DisplayName"], "com.a.in-array") << "arrays are not searched";
  EXPECT_EQ(rows["com.a.mapped"]["DisplayName"], "From Device");
  EXPECT_EQ(rows["com.a.case"]["DisplayName"], "com.a.case") << "the name map matches exactly";
  EXPECT_EQ(rows["com.a.bare"]["DisplayName"], "com.a.bare");
}

// The list of older systems: the apps under the root keys User and System.
TEST(InstalledApps, TheOlderListFilesItsAppsUnderUserAndSystem) {
  FixtureTree t;
  write_plist(t.at(std::string(common::tree::kInstalledAppsPlist)),
              {{"System", {{"com.apple.mobilesafari", {{"CFBundleDisplayName", "Safari"}, {"ApplicationType", "System"},
                                                       {"Path", "/Applications/MobileSafari.app"}}},
                           {"com.apple.Preferences", {{"CFBundleName", "Settings"}}}}},
               {"User", {{"com.x.trails", {{"CFBundleDisplayName", "Trails"}, {"CFBundleShortVersionString", "2.0"},
                                           {"CFBundleVersion", "200"}, {"ApplicationType", "User"},
                                           {"Container", "/var/mobile/Applications/1F2E"}}},
                         {"com.x.bare", json::object()}}}},
              false);
  const auto r = read_installed_apps(t.tree(), {{"com.x.bare", "Bare From Device"}});
  ASSERT_TRUE(r) << error_text(r);
  auto rows = rows_by_id(r);
  ASSERT_EQ(rows.size(), 4u) << records_json(r).dump();
  EXPECT_EQ(rows["com.x.trails"], (json{{"BundleID", "com.x.trails"}, {"DisplayName", "Trails"}, {"Version", "2.0"},
                                        {"AppType", "User"}}));
  EXPECT_EQ(rows["com.x.bare"], (json{{"BundleID", "com.x.bare"}, {"DisplayName", "Bare From Device"},
                                      {"Version", ""}, {"AppType", "User"}}));
  EXPECT_EQ(rows["com.apple.mobilesafari"]["AppType"], "System");
  EXPECT_EQ(rows["com.apple.Preferences"]["DisplayName"], "Settings");
  EXPECT_EQ(rows["com.apple.Preferences"]["AppType"], "System");
  EXPECT_FALSE(rows.contains("User") || rows.contains("System"));
}

TEST(InstalledApps, MissingListIsEmptyAndBrokenListsAreErrors) {
  FixtureTree t;
  auto r = read_installed_apps(t.tree(), {});
  ASSERT_TRUE(r);
  EXPECT_EQ(records_json(r), json::array());

  std::filesystem::create_directories(t.at(std::string(common::tree::kInstalledAppsPlist)));
  r = read_installed_apps(t.tree(), {});
  EXPECT_FALSE(r) << "a folder at the list's path";

  std::filesystem::remove(t.at(std::string(common::tree::kInstalledAppsPlist)));
  write_bytes(t.at(std::string(common::tree::kInstalledAppsPlist)), "not a property list");
  r = read_installed_apps(t.tree(), {});
  EXPECT_FALSE(r);
  EXPECT_FALSE(error_text(r).empty());

  write_plist(t.at(std::string(common::tree::kInstalledAppsPlist)), json::array({"a"}));
  EXPECT_FALSE(read_installed_apps(t.tree(), {})) << "a list at the top";
}

TEST(InstalledApps, DeepNestingGivesNoNameInsteadOfExhaustingTheStack) {
  plist::Dictionary inner;
  inner.add("itemName", plist::make_string("Bottom"));
  for (int i = 0; i < 200; ++i) {
    plist::Dictionary outer;
    outer.add("Metadata", plist::Value(std::move(inner)));
    inner = std::move(outer);
  }
  EXPECT_EQ(walk_app_plist_values(inner), "");
}

TEST(HomeScreenAppNames, BackupNamesWinAndDeviceNamesFillGaps) {
  FixtureTree t;
  const AppNameMap preloaded = {{"com.b.both", "Device Both"}, {"com.b.device", "Device Only"},
                                {"com.b.unnamed", "Device Fill"}};
  EXPECT_EQ(read_home_screen_app_names(t.tree(), preloaded), preloaded) << "no name list";

  write_plist(t.at(std::string(words::kNameListPlist)),
              {{"com.b.both", {{"CFBundleName", "Backup Both"}}},
               {"com.b.backup", {{"CFBundleDisplayName", "Backup Only"}}},
               {"com.b.unnamed", {{"CFBundleVersion", "3"}}},
               {"com.b.nowhere", json::object()}},
              /*binary=*/false);
  const AppNameMap expected = {{"com.b.both", "Backup Both"}, {"com.b.backup", "Backup Only"},
                               {"com.b.device", "Device Only"}, {"com.b.unnamed", "Device Fill"}};
  EXPECT_EQ(read_home_screen_app_names(t.tree(), preloaded), expected);
}

// The viewer and the export payload read these keys in this order.
TEST(InstalledAppRecord, WritesTheViewersText) {
  EXPECT_EQ(to_json_record(InstalledApp{"com.x", "X \"1\"", "2.0", "User"}).dump(),
            R"({"BundleID":"com.x","DisplayName":"X \"1\"","Version":"2.0","AppType":"User"})");
}

}  // namespace
}  // namespace tobrin::unback::apps
