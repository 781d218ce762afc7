#include "services/backup/record_listing.h"
#include "services/content/app_names.h"

#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <fstream>

#include "sqlite/sqlite.h"
#include "plist/plist.h"
#include "services/backup/backup_messages.h"
#include "services/backup/records.h"
#include "services/backup/testing/service_sim_fixture.h"
#include "testing/test_util/bounded_call.h"
#include "testing/test_util/python_db.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

void write_manifest_plist(const fs::path& record, bool encrypted) {
  plist::Dictionary d;
  d.add("IsEncrypted", plist::make_bool(encrypted));
  write(record / "Manifest.plist", as_chars(MUST(plist::encode_plist(plist::Value(std::move(d)), plist::Encoding::kBinary))));
}

void write_manifest_db(const fs::path& record, const std::vector<std::string>& domains) {
  fs::create_directories(record);
  auto db = MUST(sqlite::Database::open((record / "Manifest.db").string(), sqlite::OpenMode::kCreate));
  MUST(db.exec("CREATE TABLE Files (fileID TEXT, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)"));
  for (const auto& d : domains) {
    auto st = MUST(db.prepare("INSERT INTO Files VALUES ('id', ?1, 'p', 1, NULL)"));
    MUST(st.bind(1, d));
    (void)MUST(st.step());
  }
}

using Listing = testing::SelectedDeviceSim;

TEST_F(Listing, RecordsOfTheSelectedDevice) {
  select();
  auto none = GetBackupRecords(*access_);
  ASSERT_EQ(none.Status, 0) << none.Error;
  EXPECT_TRUE(none.Data.is_array() && none.Data.empty());

  const fs::path device_folder = backup_root() / udid();
  const fs::path a = device_folder / "2026-01-02_03-04-05";
  write_manifest_db(a, {});
  write_manifest_plist(a, true);
  ASSERT_TRUE(write_record_meta(a, {"partial", {"sms"}}));
  fs::create_directories(fs::path(a.string() + "_unback"));
  write_manifest_db(device_folder / "2026-01-01_00-00-00_unback", {});  // a tree is never a record
  fs::create_directories(device_folder / "2026-01-03_00-00-00");         // no manifest database: not complete
  const fs::path d = device_folder / "2026-01-04_00-00-00";
  write_manifest_db(d, {});
  write(d / "Manifest.plist", "not a property list");
  write(device_folder / "a-file", "x");

  auto r = GetBackupRecords(*access_);
  ASSERT_EQ(r.Status, 0) << r.Error;
  ASSERT_EQ(r.Data.size(), 2u) << r.Data.dump();
  EXPECT_EQ(r.Data[0]["Name"], "2026-01-02_03-04-05");
  EXPECT_EQ(r.Data[0]["Path"], a.string());
  EXPECT_EQ(r.Data[0]["UnbackPath"], a.string() + "_unback");
  EXPECT_EQ(r.Data[0]["Type"], "partial");
  EXPECT_EQ(r.Data[0]["Encrypted"], true);
  EXPECT_EQ(r.Data[0]["Categories"], nlohmann::ordered_json::array({"sms"}));
  EXPECT_EQ(r.Data[1]["Name"], "2026-01-04_00-00-00");
  EXPECT_TRUE(r.Data[1]["Encrypted"].is_null());
  EXPECT_EQ(r.Data[1]["UnbackPath"], "");
  EXPECT_EQ(r.Data[1]["Type"], "unknown");
}

TEST_F(Listing, NoSelectedDeviceFails) {
  auto r = GetBackupRecords(*access_);
  EXPECT_EQ(r.Status, 1);
}

TEST_F(Listing, SelectionNamesEachAppOnceThenTheCategories) {
  const fs::path record = backup_root() / udid() / "r";
  write_manifest_db(record, {});
  ASSERT_TRUE(write_record_meta(record, {"partial", {"sms", "tcc"}}));
  ASSERT_TRUE(write_selection_file(record, {{" com.a ", "c"}, {"com.a", "c"}, {"sysdata:sms", ""}, {"", ""}, {"com.b", ""}}));
  auto r = GetBackupRecordSelection(record.string());
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["Type"], "partial");
  EXPECT_EQ(r.Data["KeepIDs"], nlohmann::ordered_json::array({"com.a", "com.b", "sysdata:sms", "sysdata:tcc"}));
  EXPECT_EQ(r.Data["Prepared"], false);
  fs::create_directories(fs::path(record.string() + "_unback"));
  EXPECT_EQ(GetBackupRecordSelection(record.string()).Data["Prepared"], false);  // an empty tree is not prepared
  write(fs::path(record.string() + "_unback") / "Apps/x", "x");
  EXPECT_EQ(GetBackupRecordSelection(record.string()).Data["Prepared"], true);

  const fs::path bare = backup_root() / udid() / "bare";
  write_manifest_db(bare, {});
  EXPECT_EQ(GetBackupRecordSelection(bare.string()).Data["KeepIDs"], nlohmann::ordered_json::array());
  EXPECT_EQ(GetBackupRecordSelection("").Data, i18n::localize(messages::kRecordPathEmpty));
  EXPECT_EQ(GetBackupRecordSelection((backup_root() / "none").string()).Data,
            i18n::localize(messages::kRecordIncomplete));
}

TEST_F(Listing, SpaceOfTheNearestExistingParent) {
  select();
  ASSERT_FALSE(fs::exists(backup_root()));
  auto r = GetBackupSpaceInfo(*access_);
  ASSERT_EQ(r.Status, 0) << r.Error;
  struct statvfs st {};
  ASSERT_EQ(::statvfs(dir_.path().c_str(), &st), 0);
  const auto free = static_cast<std::int64_t>(st.f_bavail * st.f_frsize);
  EXPECT_NEAR(static_cast<double>(r.Data["FreeBytes"].get<std::int64_t>()), static_cast<double>(free), 64.0 * (1 << 20));
  EXPECT_EQ(r.Data["BackupPath"], backup_root().string());
  const std::int64_t need = r.Data["NeedBytes"];
  EXPECT_GT(need, 0);
  EXPECT_LT(need, std::int64_t{128} << 30);
  EXPECT_EQ(r.Data["Enough"], r.Data["FreeBytes"].get<std::int64_t>() >= need);
}

TEST_F(Listing, PartialItemsHoldTheSixteenCategoriesAndTheUserApps) {
  select();
  auto r = ListPartialBackupItems(*access_);
  ASSERT_EQ(r.Status, 0) << r.Error;
  const auto& cats = r.Data["Categories"];
  ASSERT_EQ(cats.size(), 16u);
  const std::map<int, std::string> fixed = {{1, "sms"}, {3, "photos"}, {4, "safari"}, {8, "notes"}, {9, "tcc"}, {14, "health"}};
  for (const auto& [row, key] : fixed) EXPECT_EQ(cats[row - 1]["Key"], key) << row;
  for (int row = 1; row <= 16; ++row) {
    const bool enc_only = row == 5 || row == 6 || row >= 13;
    EXPECT_EQ(cats[row - 1]["EncOnly"], enc_only) << row;
    EXPECT_FALSE(cats[row - 1]["LabelKey"].get<std::string>().empty());
  }
  ASSERT_FALSE(r.Data["Apps"].empty());
  for (const auto& app : r.Data["Apps"]) {
    EXPECT_FALSE(app["BundleID"].get<std::string>().empty());
    EXPECT_FALSE(app["Name"].get<std::string>().empty());
  }
}

TEST_F(Listing, WithoutADeviceTheNamesAreEmptyAndIdsServeAsNames) {
  AppNameCache cache(access_);
  EXPECT_EQ(content::app_name_store().PreloadInstalledAppNameMap(*access_).Status, 0);
  const fs::path record = backup_root() / udid() / "r";
  write_manifest_db(record, {"AppDomain-com.b"});
  write_manifest_plist(record, false);
  auto r = ListBackupApps(cache, record.string());
  ASSERT_EQ(r.Status, 0) << r.Error;
  ASSERT_EQ(r.Data.size(), 1u);
  EXPECT_EQ(r.Data[0]["Name"], "com.b");
}

class BackupApps : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    record_ = fs::path(dir_.path()) / "r";
    tree_ = fs::path(dir_.path()) / "r_unback";
  }
  nlohmann::json ids(const core::ApiResult& r) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& a : r.Data) out.push_back(a["BundleID"].get<std::string>());
    return out;
  }
  test_util::TempDir dir_;
  fs::path record_, tree_;
  AppNameCache cache_{std::make_shared<const devices::DeviceAccess>()};
};

TEST_F(BackupApps, KeepAndSortRules) {
  write_manifest_plist(record_, false);
  write_manifest_db(record_, {"AppDomain-com.data.z", "AppDomain-com.user.nodata", "AppDomain-com.other.nodata",
                              "AppDomainGroup-group.only", "HomeDomain", "AppDomain-com.data.a",
                              "AppDomainPlugin-com.data.z.ext"});
  write(tree_ / "Apps/com.data.z/Documents/f", "x");
  write(tree_ / "Apps/com.data.a/f", "x");
  write(tree_ / "Apps/com.data.z.ext/._meta", "x");  // only "._" files: no data
  write(tree_ / "Apps/com.user.nodata/.DS_Store", "x");
  cache_.set_ForTesting({{{"com.data.z", "alpha"}, {"com.data.a", "Beta"}, {"com.user.nodata", "User"}}, {"com.user.nodata"}});
  auto r = ListBackupApps(cache_, record_.string());
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(ids(r), nlohmann::json::array({"com.data.z", "com.data.a", "com.user.nodata"}));
  EXPECT_EQ(r.Data[0]["Name"], "alpha");
  EXPECT_EQ(r.Data[2]["HasData"], false);

  // No user set: an app without data stays when it has its own container domain.
  cache_.set_ForTesting({{{"x", "y"}}, {}});
  auto loose = ListBackupApps(cache_, record_.string());
  EXPECT_EQ(ids(loose), nlohmann::json::array({"com.data.a", "com.data.z", "com.other.nodata", "com.user.nodata"}));
}

TEST_F(BackupApps, AnEncryptedRecordListsItsTree) {
  write_manifest_plist(record_, true);
  cache_.set_ForTesting({{{"com.b", "Bee"}}, {}});
  auto never = ListBackupApps(cache_, record_.string());
  ASSERT_EQ(never.Status, 0) << never.Error;
  EXPECT_TRUE(never.Data.is_array() && never.Data.empty());
  write(tree_ / "Apps/com.b/f", "x");
  write(tree_ / "Apps/com.a/._f", "x");
  auto r = ListBackupApps(cache_, record_.string());
  EXPECT_EQ(ids(r), nlohmann::json::array({"com.b", "com.a"}));
  EXPECT_EQ(r.Data[0]["Name"], "Bee");
  EXPECT_EQ(ListBackupApps(cache_, "").Data, i18n::localize(messages::kRecordPathEmpty));
}

// A file list that is no table fails the listing in bounded time, and
// nothing runs on after it.
TEST_F(BackupApps, AFileListThatIsNoTableFailsAndLeavesNothingRunning) {
  write_manifest_plist(record_, false);
  const std::string files = "fileID, domain, relativePath, flags, file";
  for (const std::string& schema : std::vector<std::string>{
           "CREATE VIEW Files AS SELECT 'id' AS fileID, 'AppDomain-com.a' || n AS domain, '' AS relativePath, "
           "1 AS flags, NULL AS file FROM (WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) "
           "SELECT count(*) AS n FROM r);",
           "CREATE TABLE f(" + files + "); INSERT INTO f VALUES ('id', 'AppDomain-com.a', '', 1, NULL);"
           "CREATE VIEW Files AS SELECT * FROM f;",
           "CREATE VIRTUAL TABLE Files USING fts5(" + files + ");"
           "INSERT INTO Files VALUES ('id', 'AppDomain-com.a', '', 1, NULL);",
       }) {
    fs::remove(record_ / "Manifest.db");
    test_util::make_python_db(record_ / "Manifest.db", "CREATE TABLE Properties(key, value);" + schema);
    const auto r = test_util::call_within(std::chrono::seconds(30), [this] { return ListBackupApps(cache_, record_.string()); });
    ASSERT_TRUE(r.has_value()) << schema << ": still listing";
    EXPECT_EQ(r->Status, 1) << schema;
    EXPECT_NE(r->Error.find("sqlite: prepare: "), std::string::npos) << r->Error;
  }
  EXPECT_LT(test_util::cpu_time_while_idle(std::chrono::milliseconds(600)), std::chrono::milliseconds(300));
}

}  // namespace
}  // namespace tobrin::services::backup
