#include "services/content/unback_content.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "sqlite/sqlite.h"
#include "i18n/catalogue.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/tree_paths.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
namespace tree = unback::common::tree;
using nlohmann::ordered_json;

// The readers and the record as the test sets them; every call recorded.
class ScriptedSources final : public ContentSources {
 public:
  core::ApiResult read(DataKind kind, const std::string& unback_path) override {
    std::lock_guard lock(mu);
    reads.emplace_back(kind, unback_path);
    return reply;
  }
  Result<std::size_t> load_keychain(const std::string& unback_path, const std::string& password) override {
    std::lock_guard lock(mu);
    keychain_loads.emplace_back(unback_path, password);
    return keychain_items;
  }
  Result<bool> is_record_encrypted(const std::string&) override { return encrypted; }

  std::mutex mu;
  core::ApiResult reply = core::ok("reader data");
  std::vector<std::pair<DataKind, std::string>> reads;
  std::vector<std::pair<std::string, std::string>> keychain_loads;
  Result<std::size_t> keychain_items = std::size_t{0};
  Result<bool> encrypted = false;
};

class UnbackContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
  }

  UnbackContent content() {
    return UnbackContent(sources, [this](const std::string& path) -> Result<void> {
      revealed.push_back(path);
      if (reveal_fails) return fail("file manager did not start");
      return {};
    });
  }
  std::string root() const { return dir.path().string(); }

  // A real file of the kind the readers open: an SQLite database, or a
  // property list for ".plist".
  void make_file(std::string_view relative) {
    const fs::path p = dir.path() / std::string(relative);
    fs::create_directories(p.parent_path());
    if (p.extension() == ".plist") {
      std::ofstream(p) << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
      return;
    }
    auto db = sqlite::Database::open(p.string(), sqlite::OpenMode::kCreate);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->exec("CREATE TABLE t(x)"));
  }

  ordered_json available() {
    const core::ApiResult r = content().GetUnbackAvailableTypes(root());
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Error, "");
    return r.Data;
  }

  test_util::TempDir dir;
  std::shared_ptr<ScriptedSources> sources = std::make_shared<ScriptedSources>();
  std::vector<std::string> revealed;
  bool reveal_fails = false;
};

TEST_F(UnbackContentTest, EachKindsFileAloneGivesItsKey) {
  sources->encrypted = true;
  struct Case {
    std::string_view file;
    const char* key;
  };
  const Case cases[] = {
      {tree::kSmsDb, "sms"},
      {tree::kAddressBookDb, "contacts"},
      {tree::kPhotosDb, "photos"},
      {tree::kSafariBookmarksDb, "safari"},
      {tree::kSafariHistoryDb, "safari-history"},
      {tree::kSafariTabsDbs[0], "safari-tabs"},
      {tree::kSafariTabsDbs[1], "safari-tabs"},
      {tree::kCalendarDb, "calendar"},
      {tree::kCallHistoryDb, "callhistory"},
      {tree::kNoteStoreDb, "notes"},
      {tree::kLegacyNotesDb, "notes"},
      {tree::kTccDb, "tcc"},
      {tree::kInstalledAppsPlist, "installed-apps"},
      {tree::kHealthDb, "health"},
      {tree::kHealthSecureDb, "health"},
      {tree::kAccountsDb, "accounts"},
      {tree::kKeychainPlist, "keychain"},
      {tree::kIconStatePlists[0], "homescreen"},
      {tree::kIconStatePlists[1], "homescreen"},
      {tree::kIconStatePlists[2], "homescreen"},
      {tree::kIconStatePlists[3], "homescreen"},
      {tree::kVoiceMemosDb, "voicememos"},
      {"Apps/group.com.apple.reminders/Container_v1/Stores/Data-0A1B.sqlite", "reminders"},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path() / "var");
    fs::remove_all(dir.path() / "Apps");
    make_file(c.file);
    EXPECT_EQ(available(), ordered_json::array({c.key})) << c.file;
  }
}

// Each kind's file planted as a link: one that leaves the tree counts as
// missing, one that stays inside as the file; the folder beside the tree
// stays as it was.
TEST_F(UnbackContentTest, FilesReachedOnlyThroughLinksThatLeaveTheTreeAreMissing) {
  sources->encrypted = true;
  test_util::TempDir outside;
  const std::string real_name = "real/store.sqlite";
  make_file(real_name);
  std::ofstream(outside / "file") << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
  fs::create_directories(outside / "empty");
  fs::create_directories(outside / "Library/SMS");
  fs::copy_file(dir.path() / real_name, outside / "Library/SMS/sms.db");
  const auto before = test_util::folder_snapshot(outside.path());
  for (std::string_view file : {tree::kSmsDb, tree::kPhotosDb, tree::kNoteStoreDb, tree::kHealthDb, tree::kKeychainPlist,
                                tree::kIconStatePlists[0], tree::kInstalledAppsPlist, tree::kVoiceMemosDb,
                                std::string_view("Apps/group.com.apple.reminders/Container_v1/Stores/Data-0A1B.sqlite")}) {
    fs::remove_all(dir.path() / "var");
    fs::remove_all(dir.path() / "Apps");
    const fs::path at = dir.path() / std::string(file);
    fs::create_directories(at.parent_path());
    fs::create_symlink(outside / "file", at);
    EXPECT_EQ(available(), ordered_json::array()) << file;
    fs::remove(at);
    fs::create_symlink(fs::relative(dir.path() / real_name, at.parent_path()), at);
    EXPECT_EQ(available().size(), 1u) << file;
  }
  // A folder on the way that leaves the tree.
  fs::remove_all(dir.path() / "var");
  fs::remove_all(dir.path() / "Apps");
  fs::create_directories(dir.path() / "var");
  fs::create_symlink(outside.path(), dir.path() / "var/mobile");
  EXPECT_EQ(available(), ordered_json::array());
  EXPECT_EQ(test_util::folder_snapshot(outside.path()), before);
}

TEST_F(UnbackContentTest, KeysComeOnceInTheOrderOfTheirFirstRow) {
  make_file(tree::kSmsDb);
  make_file(tree::kTccDb);
  make_file(tree::kCallHistoryDb);
  make_file(tree::kLegacyNotesDb);
  // Only the older note store: between call history and permissions.
  EXPECT_EQ(available(), ordered_json::array({"sms", "callhistory", "notes", "tcc"}));
  make_file(tree::kNoteStoreDb);
  make_file(tree::kHealthSecureDb);
  make_file(tree::kHealthDb);
  make_file(tree::kIconStatePlists[3]);
  make_file(tree::kIconStatePlists[0]);
  make_file(tree::kSafariTabsDbs[1]);
  make_file("Apps/group.com.apple.reminders/Container_v1/Stores/Data-1.sqlite");
  EXPECT_EQ(available(),
            ordered_json::array({"sms", "callhistory", "notes", "tcc", "health", "homescreen", "safari-tabs", "reminders"}));
}

// The tabs key is offered exactly when the tab reader has a database to
// read: the tab-group database in either place, not the older tab file.
TEST_F(UnbackContentTest, TheTabsKeyFollowsTheFilesTheTabReaderReads) {
  UnbackContent real(reader_content_sources(), [](const std::string&) -> Result<void> { return {}; });
  const auto tabs_offered = [&] {
    const auto keys = real.GetUnbackAvailableTypes(root()).Data;
    return std::find(keys.begin(), keys.end(), "safari-tabs") != keys.end();
  };
  for (std::string_view older : {"var/mobile/Library/Safari/BrowserState.db",
                                 "Apps/com.apple.mobilesafari/Library/Safari/BrowserState.db"})
    make_file(older);
  EXPECT_FALSE(tabs_offered());
  for (std::string_view file : tree::kSafariTabsDbs) {
    fs::remove_all(dir.path() / "var/mobile/Library/Safari/SafariTabs.db");
    fs::remove_all(dir.path() / "Apps/com.apple.mobilesafari/Library/Safari/SafariTabs.db");
    const fs::path at = dir.path() / std::string(file);
    fs::create_directories(at.parent_path());
    auto db = sqlite::Database::open(at.string(), sqlite::OpenMode::kCreate);
    ASSERT_TRUE(db) << db.error().text();
    ASSERT_TRUE(db->exec("CREATE TABLE bookmarks(id INTEGER PRIMARY KEY, parent INTEGER, type INTEGER, title TEXT,"
                         " url TEXT, hidden INTEGER, order_index INTEGER, deleted INTEGER);"
                         "INSERT INTO bookmarks VALUES (1, 0, 1, 'Trip', NULL, 0, 0, 0), (2, 1, 0, 'Map', 'https://m/', 0, 0, 0);"));
    EXPECT_TRUE(tabs_offered()) << file;
    const auto read = real.ReadUnbackData(root(), "safari-tabs");
    ASSERT_EQ(read.Status, 0) << read.Error;
    ASSERT_EQ(read.Data.size(), 1u) << file;
    EXPECT_EQ(read.Data[0]["Folder"], "Trip");
  }
}

TEST_F(UnbackContentTest, OnlyTheFirstReminderStoreByNameIsProbed) {
  const fs::path stores = dir.path() / std::string(tree::kReminderStoresDir);
  fs::create_directories(stores);
  // Companions and other names never match.
  std::ofstream(stores / "Data-A.sqlite-wal") << "x";
  std::ofstream(stores / "Data-A.sqlite-shm") << "x";
  std::ofstream(stores / "Other.sqlite") << "x";
  EXPECT_EQ(available(), ordered_json::array());
  // The first match by name is a dangling link: the later real store is not looked at.
  fs::create_symlink(dir.path() / "gone", stores / "Data-A.sqlite");
  std::ofstream(stores / "Data-B.sqlite") << sqlite::kFileHeader;
  EXPECT_EQ(available(), ordered_json::array());
  fs::remove(stores / "Data-A.sqlite");
  EXPECT_EQ(available(), ordered_json::array({"reminders"}));
}

// A database's file that is not one (still encrypted, or something else
// under its name) would only fail in its reader: its kind is not offered,
// and a later row of the same kind may still qualify.
TEST_F(UnbackContentTest, ADatabaseFileThatIsNoDatabaseIsNotOffered) {
  const auto junk = [&](std::string_view relative) {
    const fs::path p = dir.path() / std::string(relative);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(4096, '\x5a');
  };
  junk(tree::kSmsDb);
  junk(tree::kPhotosDb);
  junk(tree::kNoteStoreDb);
  make_file(tree::kLegacyNotesDb);
  make_file(tree::kAddressBookDb);
  const fs::path stores = dir.path() / std::string(tree::kReminderStoresDir);
  fs::create_directories(stores);
  std::ofstream(stores / "Data-1.sqlite") << "not a store";
  EXPECT_EQ(available(), ordered_json::array({"contacts", "notes"}));
}

TEST_F(UnbackContentTest, TreePathsWithPatternCharactersStillFindTheStore) {
  const fs::path odd = dir.path() / "50% [#1]*?";
  fs::create_directories(odd / std::string(tree::kReminderStoresDir));
  std::ofstream(odd / std::string(tree::kReminderStoresDir) / "Data-X.sqlite") << sqlite::kFileHeader;
  const core::ApiResult r = content().GetUnbackAvailableTypes(odd.string());
  EXPECT_EQ(r.Data, ordered_json::array({"reminders"}));
}

TEST_F(UnbackContentTest, KeychainRule) {
  make_file(tree::kKeychainPlist);
  struct Case {
    const char* what;
    Result<bool> encrypted;
    Result<std::size_t> items;
    bool listed;
    bool loaded;
  };
  const Case cases[] = {
      {"encrypted record: no load", true, std::size_t{0}, true, false},
      {"open record, two items", false, std::size_t{2}, true, true},
      {"open record, no item", false, std::size_t{0}, false, true},
      {"open record, load fails", false, fail("keychain: decode"), false, true},
      {"record unreadable, two items", fail("manifest: missing"), std::size_t{2}, true, true},
      {"record unreadable, load fails", fail("manifest: missing"), fail("keychain: decode"), false, true},
  };
  for (const Case& c : cases) {
    sources->encrypted = c.encrypted;
    sources->keychain_items = c.items;
    sources->keychain_loads.clear();
    EXPECT_EQ(available(), c.listed ? ordered_json::array({"keychain"}) : ordered_json::array()) << c.what;
    ASSERT_EQ(sources->keychain_loads.size(), c.loaded ? 1u : 0u) << c.what;
    if (c.loaded) {
      EXPECT_EQ(sources->keychain_loads[0].first, root());
      EXPECT_EQ(sources->keychain_loads[0].second, "") << "the probe loads without a password";
    }
  }
  // No keychain file: no question at all.
  fs::remove(dir.path() / std::string(tree::kKeychainPlist));
  sources->keychain_loads.clear();
  EXPECT_EQ(available(), ordered_json::array());
  EXPECT_TRUE(sources->keychain_loads.empty());
}

TEST_F(UnbackContentTest, MissingOrEmptyTreeGivesAnEmptyList) {
  const core::ApiResult missing = content().GetUnbackAvailableTypes(root() + "/nothing-here");
  EXPECT_EQ(missing.to_json().dump(), R"({"Status":0,"Data":[],"Error":""})");
  EXPECT_EQ(available(), ordered_json::array());
}

TEST_F(UnbackContentTest, ReadGoesToTheReaderOfTheKeyAndKeepsItsEnvelope) {
  const std::pair<const char*, DataKind> keys[] = {
      {"sms", DataKind::kSms},
      {"contacts", DataKind::kContacts},
      {"photos", DataKind::kPhotos},
      {"safari", DataKind::kSafari},
      {"safari-history", DataKind::kSafariHistory},
      {"safari-tabs", DataKind::kSafariTabs},
      {"calendar", DataKind::kCalendar},
      {"callhistory", DataKind::kCallHistory},
      {"tcc", DataKind::kTcc},
      {"notes", DataKind::kNotes},
      {"installed-apps", DataKind::kInstalledApps},
      {"health", DataKind::kHealth},
      {"accounts", DataKind::kAccounts},
      {"homescreen", DataKind::kHomeScreen},
      {"voicememos", DataKind::kVoiceMemos},
      {"reminders", DataKind::kReminders},
  };
  sources->reply = core::ApiResult{1, "reader's message", "no such table: message"};
  for (const auto& [key, kind] : keys) {
    sources->reads.clear();
    const core::ApiResult r = content().ReadUnbackData("/t/x_unback", key);
    ASSERT_EQ(sources->reads.size(), 1u) << key;
    EXPECT_EQ(sources->reads[0].first, kind) << key;
    EXPECT_EQ(sources->reads[0].second, "/t/x_unback");
    EXPECT_EQ(r.to_json(), sources->reply.to_json()) << key;
    EXPECT_EQ(data_kind_key(kind), key);
  }
  // One layout object stays one object.
  sources->reply = core::ok({{"Source", "IconState.plist"}, {"Dock", ordered_json::array()}});
  EXPECT_EQ(content().ReadUnbackData("/t", "homescreen").Data, sources->reply.Data);
}

TEST_F(UnbackContentTest, UnknownKeysFailWithTheTranslatedMessage) {
  for (const char* language : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(i18n::select_language(language));
    const std::string text = i18n::localize("unback_type_unknown");
    ASSERT_NE(text, "unback_type_unknown") << language;
    for (const char* key : {"keychain", "whatsapp-messages", "SMS", "", "sms "}) {
      sources->reads.clear();
      const core::ApiResult r = content().ReadUnbackData(root(), key);
      EXPECT_EQ(r.Status, 1) << key;
      EXPECT_EQ(r.Data, text) << key;
      EXPECT_EQ(r.Error, text) << key;
      EXPECT_TRUE(sources->reads.empty()) << key;
    }
  }
}

TEST_F(UnbackContentTest, TheBuiltReadersAnswerTheirKinds) {
  UnbackContent built(reader_content_sources(), [](const std::string&) -> Result<void> { return {}; });
  const fs::path calendar = dir.path() / std::string(tree::kCalendarDb);
  fs::create_directories(calendar.parent_path());
  {
    auto db = MUST(sqlite::Database::open(calendar.string(), sqlite::OpenMode::kCreate));
    MUST(db.exec("CREATE TABLE Event(ROWID INTEGER PRIMARY KEY, summary TEXT, description TEXT, start_date REAL,"
                 " end_date REAL); INSERT INTO Event VALUES(1, 'e', NULL, 0, 0)"));
  }
  const auto events = built.ReadUnbackData(root(), "calendar");
  EXPECT_EQ(events.Status, 0);
  ASSERT_EQ(events.Data.size(), 1u);
  EXPECT_EQ(events.Data[0]["Title"], "e");
  EXPECT_EQ(built.ReadUnbackData(root(), "contacts").Data, ordered_json::array());
  for (const char* key :
       {"reminders", "accounts", "tcc", "callhistory", "safari", "safari-history", "safari-tabs", "health", "sms"})
    EXPECT_EQ(built.ReadUnbackData(root(), key).Data, ordered_json::array()) << key;
  // Every kind has its reader: none gets the answer of a kind without one.
  int kinds = 0;
  for (std::string_view key; !(key = data_kind_key(static_cast<DataKind>(kinds))).empty(); ++kinds)
    EXPECT_EQ(built.ReadUnbackData(root(), std::string(key)).Error.find("no reader"), std::string::npos) << key;
  EXPECT_EQ(kinds, static_cast<int>(DataKind::kReminders) + 1);
}

// A database that cannot be read says so in the user's language; the raw
// text of the database stays the detail.
TEST_F(UnbackContentTest, UnreadableDatabasesReachTheUserInTheirLanguage) {
  UnbackContent built(reader_content_sources(), [](const std::string&) -> Result<void> { return {}; });
  const fs::path sms = dir.path() / std::string(tree::kSmsDb);
  const fs::path calendar = dir.path() / std::string(tree::kCalendarDb);
  fs::create_directories(sms.parent_path());
  fs::create_directories(calendar.parent_path());
  // Still encrypted, as a record's file is before it is decrypted.
  std::ofstream(sms, std::ios::binary) << std::string(8192, '\x5a');
  {
    auto db = MUST(sqlite::Database::open(calendar.string(), sqlite::OpenMode::kCreate));
    MUST(db.exec("CREATE TABLE Event(ROWID INTEGER PRIMARY KEY, summary TEXT, description TEXT, start_date REAL,"
                 " end_date REAL)"));
    MUST(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400) "
                 "INSERT INTO Event SELECT i, hex(randomblob(300)), NULL, 0, 0 FROM n"));
  }
  struct Case {
    const char* kind;
    std::function<void()> spoil;  // what is wrong with the file
    const char* message_id;
    const char* fragment;
  };
  const Case cases[] = {
      {"sms", [] {}, "unback_data_unreadable", "file is not a database"},
      {"calendar",
       [&] {
         // Pages in the middle of the table overwritten: the header still reads.
         std::fstream f(calendar, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(8 * 4096);
         f << std::string(16 * 4096, '\xff');
       },
       "unback_data_unreadable", "database disk image is malformed"},
      {"calendar",
       [&] {
         fs::remove(calendar);
         auto db = MUST(sqlite::Database::open(calendar.string(), sqlite::OpenMode::kCreate));
         MUST(db.exec("CREATE TABLE Event(ROWID INTEGER PRIMARY KEY, title TEXT)"));
       },
       "unback_data_unreadable", "sqlite: "},
  };
  for (const Case& c : cases) {
    c.spoil();
    std::string texts[2];
    const char* languages[2] = {"en-US", "zh-CN"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(i18n::select_language(languages[i]));
      const core::ApiResult r = built.ReadUnbackData(root(), c.kind);
      ASSERT_EQ(r.Status, 1) << c.message_id;
      EXPECT_NE(r.Error.find(c.fragment), std::string::npos) << c.message_id << ": " << r.Error;
      EXPECT_EQ(r.Data, i18n::localize(c.message_id)) << languages[i] << ": " << r.Error;
      texts[i] = r.Data.get<std::string>();
    }
    EXPECT_NE(texts[0], texts[1]) << c.message_id << ": not translated";
  }
  ASSERT_TRUE(i18n::select_language("en-US"));
}

TEST_F(UnbackContentTest, AccountsReadThroughTheDispatcherAreNamedByTheGivenSource) {
  UnbackContent built(reader_content_sources([] {
                        return std::make_shared<const unback::personal::AppNames>(
                            unback::personal::AppNames{{"com.apple.mobilecal", "Calendar"}});
                      }),
                      [](const std::string&) -> Result<void> { return {}; });
  const fs::path accounts = dir.path() / std::string(tree::kAccountsDb);
  fs::create_directories(accounts.parent_path());
  {
    auto db = MUST(sqlite::Database::open(accounts.string(), sqlite::OpenMode::kCreate));
    MUST(db.exec("CREATE TABLE ZACCOUNTTYPE(Z_PK INTEGER PRIMARY KEY, ZACCOUNTTYPEDESCRIPTION TEXT, ZIDENTIFIER TEXT);"
                 "CREATE TABLE ZACCOUNT(Z_PK INTEGER PRIMARY KEY, ZACCOUNTDESCRIPTION TEXT, ZUSERNAME TEXT,"
                 " ZIDENTIFIER TEXT, ZOWNINGBUNDLEID TEXT, ZACCOUNTTYPE INTEGER, ZACTIVE INTEGER,"
                 " ZAUTHENTICATED INTEGER, ZVISIBLE INTEGER);"
                 "INSERT INTO ZACCOUNT VALUES(1, 'Holidays', '', 'h', 'com.apple.mobilecal', NULL, 1, 0, 1)"));
  }
  const auto r = built.ReadUnbackData(root(), "accounts");
  ASSERT_EQ(r.Status, 0) << r.Error;
  ASSERT_EQ(r.Data.size(), 1u);
  EXPECT_EQ(r.Data[0]["OwningName"], "Calendar");
}

TEST_F(UnbackContentTest, OpenFolderPicksTheFirstExistingCandidateInsideTheTree) {
  fs::create_directories(dir.path() / "var/mobile/Media/PhotoData");
  fs::create_directories(dir.path() / "Apps/com.example.app");
  fs::create_directories(dir.path() / "var/mobile/Library/Notes");
  fs::create_directories(dir.path().parent_path() / "outside-of-tree");
  struct Case {
    const char* sub;
    std::string want;
  };
  const Case cases[] = {
      {"", root()},
      {"com.apple.mobileslideshow", root() + "/var/mobile/Media/PhotoData"},
      {"com.apple.mobilenotes", root() + "/var/mobile/Library/Notes"},
      {"com.example.app", root() + "/Apps/com.example.app"},
      {"com.example.not-extracted", root()},
      {"com.apple.MobileSMS", root()},
      {"../..", root()},
      {"../../outside-of-tree", root()},
      {"..\\..\\outside-of-tree", root()},
  };
  for (const Case& c : cases) {
    revealed.clear();
    const core::ApiResult r = content().OpenUnbackDataFolder(root(), c.sub);
    EXPECT_EQ(r.to_json().dump(), R"({"Status":0,"Data":null,"Error":""})") << c.sub;
    EXPECT_EQ(revealed, std::vector<std::string>{c.want}) << c.sub;
  }
  fs::create_directories(dir.path() / "var/mobile/Media/DCIM");
  revealed.clear();
  (void)content().OpenUnbackDataFolder(root(), "com.apple.mobileslideshow");  // the folder opened is what counts
  EXPECT_EQ(revealed, std::vector<std::string>{root() + "/var/mobile/Media/DCIM"});
}

TEST_F(UnbackContentTest, OpenFolderOfAMissingTreeStillAsksTheFileManager) {
  reveal_fails = true;
  const std::string gone = root() + "/gone_unback";
  const core::ApiResult r = content().OpenUnbackDataFolder(gone, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(revealed, std::vector<std::string>{gone});
}

TEST_F(UnbackContentTest, OpenFolderWithoutATreeFailsAndOpensNothing) {
  for (const char* language : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(i18n::select_language(language));
    const std::string text = i18n::localize("unback_path_empty");
    ASSERT_NE(text, "unback_path_empty");
    const core::ApiResult r = content().OpenUnbackDataFolder("", "com.apple.MobileSMS");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, text);
    EXPECT_EQ(r.Error, text);
  }
  EXPECT_TRUE(revealed.empty());
}

}  // namespace
}  // namespace tobrin::services::content
