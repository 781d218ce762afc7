#include "services/backup/record_prepare.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <vector>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "sqlite/sqlite.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "core/testing/recording_ui.h"
#include "plist/plist.h"
#include "services/backup/backup_messages.h"
#include "services/backup/records.h"
#include "testing/test_util/files_below.h"
#include "testing/test_util/log_capture.h"
#include "testing/test_util/bounded_call.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;
namespace m = messages;
using test_util::files_below;

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// A file id of the device's form that stays readable in a failure: the tag,
// then zeros to 40 hex digits.
std::string fid(std::string_view tag) { return std::string(tag) + std::string(40 - tag.size(), '0'); }
// Where a record keeps a row's bytes.
std::string stored(const std::string& id) { return id.substr(0, 2) + "/" + id; }
// The ids of tags as the Python oracle prints them.
std::string fids(std::initializer_list<std::string_view> tags) {
  std::string out;
  for (auto t : tags) out += (out.empty() ? "" : " ") + fid(t);
  return out;
}

class Prepare : public ::testing::Test {
 public:
  // A plain record's manifest row; a stored file per flags-1 row unless not stored.
  struct Row {
    std::string id;
    std::string domain;
    std::string path;
    int flags;
    bool stored = true;
  };

 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
  }
  void TearDown() override {
    log_.reset();
    core::reset_ui_context_ForTesting();
  }

  // The file ids left in a manifest, read by Python's sqlite3.
  std::string python_ids(const fs::path& db) {
    auto out = test_util::run_program(
        {"/usr/bin/python3", "-c",
         "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
         "print(' '.join(r[0] for r in c.execute('SELECT fileID FROM Files ORDER BY fileID')))",
         db.string()});
    EXPECT_EQ(out.exit_code, 0);
    return std::string(out.out.substr(0, out.out.find('\n')));
  }

  // The file ids of the rows the calls logged as skipped since capture_log.
  std::multiset<std::string> skipped_ids() {
    auto ids = log_->values("fileID");
    return {ids.begin(), ids.end()};
  }
  void capture_log() { log_.emplace(log::Level::kWarn); }

  fs::path device_folder() const { return dir_.path() / "UDID1"; }
  fs::path plain_record(const std::vector<Row>& rows) {
    const fs::path record = device_folder() / "2026-12-31_10-00-00";
    plist::Dictionary manifest;
    manifest.add("IsEncrypted", plist::make_bool(false));
    write(record / "Manifest.plist",
          as_chars(MUST(plist::encode_plist(plist::Value(std::move(manifest)), plist::Encoding::kBinary))));
    auto db = MUST(sqlite::Database::open((record / "Manifest.db").string(), sqlite::OpenMode::kCreate));
    MUST(db.exec("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)"));
    for (const auto& r : rows) {
      auto st = MUST(db.prepare("INSERT INTO Files VALUES (?1, ?2, ?3, ?4, NULL)"));
      MUST(st.bind(1, r.id));
      MUST(st.bind(2, r.domain));
      MUST(st.bind(3, r.path));
      MUST(st.bind(4, std::int64_t{r.flags}));
      (void)MUST(st.step());
      if (r.flags == 1 && r.stored) write(record / stored(r.id), r.path);
    }
    return record;
  }

  std::string text(std::string_view key) { return i18n::localize(key); }

  std::shared_ptr<core::testing::RecordingUi> ui_ = std::make_shared<core::testing::RecordingUi>();
  test_util::TempDir dir_;
  BackupService service_;
  std::optional<test_util::LogCapture> log_;
};

const std::vector<Prepare::Row> kRows = {
    {fid("aa01"), "AppDomain-com.example.keep", "Documents/a", 1},
    {fid("aa02"), "AppDomain-com.example.keep", "Documents", 2},
    {fid("aa03"), "AppDomain-com.example.keep", "Documents/gone", 1, false},
    {fid("aa04"), "AppDomainGroup-group.com.example.keep", "g", 1},
    {fid("bb01"), "AppDomain-com.example.other", "x", 1},
    {fid("cc01"), "HomeDomain", "Library/SMS", 2},
    {fid("cc02"), "HomeDomain", "Library/SMS/sms.db", 1},
    {fid("cc03"), "HomeDomain", "Library/SMSX/not-sms.db", 1},
    {fid("cc04"), "HomeDomain", "Library/Notes/notes.sqlite", 1},
    {fid("dd01"), "CameraRollDomain", "Media/DCIM/1.jpg", 1},
};

TEST_F(Prepare, PruneKeepsChosenAppsAndCategoriesAndDropsTheRest) {
  const fs::path record = plain_record(kRows);
  auto r = PruneBackupToApps(service_, record.string(),
                             {" com.example.keep ", "sysdata:sms", "sysdata:no-such", "", "sysdata:photos"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(python_ids(record / "Manifest.db"), fids({"aa01", "aa02", "aa04", "cc01", "cc02", "dd01"}));
  for (const char* gone : {"bb01", "cc03", "cc04"}) EXPECT_FALSE(fs::exists(record / stored(fid(gone)))) << gone;
  for (const char* kept : {"aa01", "aa04", "cc02", "dd01"}) EXPECT_TRUE(fs::exists(record / stored(fid(kept)))) << kept;
  auto rates = ui_->named("backupRate");
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates.front().second, 0.0);
  EXPECT_EQ(rates.back().second, 100.0);
  // No journal or write-ahead file is left beside the record's manifest.
  EXPECT_FALSE(fs::exists(record / "Manifest.db-journal"));
  EXPECT_FALSE(fs::exists(record / "Manifest.db-wal"));
}

TEST_F(Prepare, AnEmptyDropListStillCompactsAndSendsNoRate) {
  const fs::path record = plain_record({{fid("aa01"), "AppDomain-com.example.keep", "a", 1}});
  auto r = PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(python_ids(record / "Manifest.db"), fid("aa01"));
  EXPECT_TRUE(ui_->named("backupRate").empty());
}

TEST_F(Prepare, NothingToKeepIsRefusedAfterTheOperationBegan) {
  const fs::path record = plain_record(kRows);
  BackupOperation running = service_.begin_backup_operation();
  for (const auto& ids : {std::vector<std::string>{" ", ""}, std::vector<std::string>{"sysdata:nothing"}}) {
    auto r = PruneBackupToApps(service_, record.string(), ids, "");
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, text(m::kPartialEmpty));
  }
  EXPECT_TRUE(running.context().cancelled());
  EXPECT_EQ(python_ids(record / "Manifest.db"),
            fids({"aa01", "aa02", "aa03", "aa04", "bb01", "cc01", "cc02", "cc03", "cc04", "dd01"}));
  auto empty = PruneBackupToApps(service_, "", {"x"}, "");
  EXPECT_EQ(empty.Data, text(m::kRecordPathEmpty));
}

TEST_F(Prepare, AFailingDeleteRollsEveryRowBack) {
  const fs::path record = plain_record(kRows);
  {
    auto db = MUST(sqlite::Database::open((record / "Manifest.db").string(), sqlite::OpenMode::kReadWrite));
    MUST(db.exec("CREATE TRIGGER refuse BEFORE DELETE ON Files WHEN old.fileID = '" + fid("cc04") +
                 "' BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  }
  auto r = PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("refused by the test"), std::string::npos) << r.Error;
  // The files went first; every row stays.
  EXPECT_EQ(python_ids(record / "Manifest.db"),
            fids({"aa01", "aa02", "aa03", "aa04", "bb01", "cc01", "cc02", "cc03", "cc04", "dd01"}));
  EXPECT_FALSE(fs::exists(record / stored(fid("bb01"))));
}

// A manifest database is input: a row's file id names its stored file only
// in the device's form, and that file is reached beneath the record. Whatever
// a row holds, the prune removes nothing outside the record and no file of
// it that the row does not name; every refused row is logged.
TEST_F(Prepare, ThePruneRemovesNothingOutsideTheRecordWhateverItsRowsSay) {
  test_util::SentinelFolder sentinel(device_folder() / "sentinel");
  const std::string upper = ascii_upper(fid("ee01"));
  const std::string short_id = fid("ee02").substr(0, 39);
  const std::vector<std::string> hostile = {
      (sentinel / "secret.txt").string(),
      (sentinel / "nested/deep.txt").string(),
      (sentinel / "empty").string(),
      "./../sentinel/nested/deep.txt",
      "../UDID1/sentinel/nested/empty",
      upper,
      short_id,
  };
  std::vector<Row> rows = {
      {fid("aa01"), "AppDomain-com.example.keep", "Documents/a", 1},
      {fid("bb01"), "AppDomain-com.example.other", "x", 1},
      // A chosen app's row whose id names a file outside: not a stored file, so the row goes.
      {hostile[0], "AppDomain-com.example.keep", "outside", 1, false},
  };
  for (std::size_t i = 1; i < hostile.size(); ++i)
    rows.push_back({hostile[i], "AppDomain-com.example.other", "h" + std::to_string(i), 1, i >= 5});
  // A valid id whose first-two-characters folder is a link to a folder outside.
  rows.push_back({fid("dd01"), "AppDomain-com.example.other", "through-a-link", 1, false});
  const fs::path record = plain_record(rows);
  const fs::path planted = device_folder() / "planted";
  write(planted / fid("dd01"), "planted outside");
  fs::create_symlink(planted, record / "dd");
  ASSERT_TRUE(fs::exists(record / stored(upper)));
  capture_log();
  auto r = PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(sentinel.unchanged());
  EXPECT_TRUE(fs::exists(planted / fid("dd01")));
  EXPECT_EQ(python_ids(record / "Manifest.db"), fid("aa01"));
  EXPECT_TRUE(fs::exists(record / stored(fid("aa01"))));
  EXPECT_FALSE(fs::exists(record / stored(fid("bb01"))));
  // Names a refused row would have meant inside the record stay too.
  EXPECT_TRUE(fs::exists(record / stored(upper)));
  EXPECT_TRUE(fs::exists(record / stored(short_id)));
  EXPECT_EQ(skipped_ids(), std::multiset<std::string>(hostile.begin(), hostile.end()));
}

// A manifest whose ids are not unique: a kept row's file and row stay even
// when a dropped row names the same id.
TEST_F(Prepare, APruneKeepsAFileThatAKeptRowSharesWithADroppedOne) {
  const fs::path record = plain_record({{fid("aa01"), "AppDomain-com.example.keep", "Documents/a", 1},
                                        {fid("bb01"), "AppDomain-com.example.other", "x", 1}});
  {
    auto db = MUST(sqlite::Database::open((record / "Manifest.db").string(), sqlite::OpenMode::kReadWrite));
    MUST(db.exec("CREATE TABLE F2 AS SELECT * FROM Files; DROP TABLE Files; ALTER TABLE F2 RENAME TO Files; "
                 "INSERT INTO Files VALUES ('" + fid("aa01") + "', 'AppDomain-com.example.other', 'dup', 1, NULL)"));
  }
  auto r = PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(fs::exists(record / stored(fid("aa01"))));
  EXPECT_FALSE(fs::exists(record / stored(fid("bb01"))));
  EXPECT_EQ(python_ids(record / "Manifest.db"), fid("aa01") + " " + fid("aa01"));
}

// The extraction of a plain record reads stored files beneath the record
// only: a row whose id is a path, a stored file that is a link leaving the
// record or lying in a linked folder that leaves it, gives nothing; a link
// that stays inside is followed. Apps and categories alike.
TEST_F(Prepare, ExtractionTakesOnlyTheRecordsOwnStoredFiles) {
  test_util::SentinelFolder sentinel(device_folder() / "sentinel");
  const std::string keep = "AppDomain-com.example.keep";
  const fs::path record = plain_record({
      {fid("aa01"), keep, "Documents/a", 1},
      {(sentinel / "secret.txt").string(), keep, "absolute", 1, false},
      {"./../sentinel/nested/deep.txt", keep, "climbing", 1, false},
      {ascii_upper(fid("aa02")), keep, "upper", 1},
      {fid("aa03"), keep, "leaves", 1, false},
      {fid("aa04"), keep, "stays", 1, false},
      {fid("cd01"), keep, "in-a-folder-that-leaves", 1, false},
      {fid("cc02"), "HomeDomain", "Library/SMS/sms.db", 1},
      {(sentinel / "nested/deep.txt").string(), "HomeDomain", "Library/SMS/absolute.db", 1, false},
      {fid("cc03"), "HomeDomain", "Library/SMS/leaves.db", 1, false},
  });
  fs::create_symlink(sentinel / "secret.txt", record / stored(fid("aa03")));
  fs::create_symlink(fid("aa01"), record / stored(fid("aa04")));
  fs::create_symlink("../sentinel/nested/deep.txt", record / stored(fid("cc03")));
  const fs::path planted = device_folder() / "planted";
  write(planted / fid("cd01"), "planted outside");
  fs::create_symlink(planted, record / "cd");
  ASSERT_TRUE(write_categories_file(record, {"sms"}));
  const fs::path tree = device_folder() / "2026-12-31_10-00-00_unback";
  fs::create_directories(tree);

  auto r = ExtractBackupApps(service_, record.string(), tree.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  std::map<std::string, std::string> want = {
      {"Apps/com.example.keep/Documents/a", "Documents/a"},
      {"var/mobile/Library/SMS/sms.db", "Library/SMS/sms.db"},
  };
  // Without the kernel's resolution beneath a folder no link is followed at all.
  if (confined_by_kernel()) want["Apps/com.example.keep/stays"] = "Documents/a";
  EXPECT_EQ(files_below(tree), want);
  EXPECT_TRUE(sentinel.unchanged());
  EXPECT_EQ(fs::hard_link_count(planted / fid("cd01")), 1u);
}

// The manifest fallback takes an app's own domains and the extensions whose
// id continues its id after a dot, compared as text: no other app that
// merely begins the same way, and no wildcard in an id.
TEST_F(Prepare, ExtractionTakesEachAppsOwnDomainsOnly) {
  const std::vector<std::pair<std::string, std::string>> domains = {
      {"AppDomain-com.a", "a.txt"},
      {"AppDomainPlugin-com.a.widget", "w.txt"},
      {"AppDomain-com.ab", "ab.txt"},
      {"AppDomainPlugin-com.ab.widget", "abw.txt"},
      {"AppDomainGroup-com.abc", "g.txt"},
      {"AppDomain-com_a", "u.txt"},
      {"AppDomainPlugin-comxa.p", "x.txt"},
      {"AppDomainGroup-com%a", "pct.txt"},
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < domains.size(); ++i)
    rows.push_back({fid("a" + std::to_string(100 + i)), domains[i].first, domains[i].second, 1});
  const fs::path record = plain_record(rows);
  const fs::path tree = device_folder() / "2026-12-31_10-00-00_unback";
  fs::create_directories(tree);
  auto r = ExtractBackupApps(service_, record.string(), tree.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  std::map<std::string, std::string> want;
  for (const char* f : {"com.a/a.txt", "com.a/w.txt", "com.a.widget/w.txt", "com.ab/ab.txt", "com.ab/abw.txt",
                        "com.ab.widget/abw.txt", "com.abc/g.txt", "com_a/u.txt", "comxa.p/x.txt", "com%a/pct.txt"})
    want[f] = fs::path(f).filename().string();
  EXPECT_EQ(files_below(tree / "Apps"), want);
}

// A trigger that never ends, in the record's own manifest, ends with the
// operation: the prune answers once cancelled, every row stays, and nothing
// runs on.
TEST_F(Prepare, AnEndlessTriggerEndsWhenTheOperationIsCancelled) {
  const fs::path record = plain_record(kRows);
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                          "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute(\"CREATE TRIGGER spin BEFORE "
                          "DELETE ON Files WHEN old.fileID = '" + fid("cc04") + "' BEGIN SELECT (WITH RECURSIVE r(x) AS (SELECT 1 "
                          "UNION ALL SELECT x + 1 FROM r) SELECT count(*) FROM r); END\"); c.commit()",
                          (record / "Manifest.db").string()})
                .exit_code,
            0);
  std::jthread canceller([this, record](std::stop_token stop) {
    // The stored files go before the rows: once they are gone the delete runs.
    while (!stop.stop_requested() && fs::exists(record / stored(fid("bb01"))))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    (void)service_.CancelActiveBackup();  // always Status 0; the prune's answer tells
  });
  const auto r = test_util::call_within(std::chrono::seconds(30), [this, record] {
    return PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  });
  ASSERT_TRUE(r.has_value()) << "still pruning";
  EXPECT_EQ(r->Status, 1);
  EXPECT_NE(r->Error.find("operation cancelled"), std::string::npos) << r->Error;
  EXPECT_EQ(python_ids(record / "Manifest.db"),
            fids({"aa01", "aa02", "aa03", "aa04", "bb01", "cc01", "cc02", "cc03", "cc04", "dd01"}));
  EXPECT_LT(test_util::cpu_time_while_idle(std::chrono::milliseconds(600)), std::chrono::milliseconds(300));
}

class EncryptedPrepare : public Prepare {
 protected:
  void SetUp() override {
    Prepare::SetUp();
    make({});
  }
  void make(const std::vector<std::string>& extra) {
    fs::remove_all(dir_.path() / "fx");
    std::vector<std::string> argv = {"/usr/bin/python3", TOBRIN_ENCRYPTED_RECORD_WRITER, (dir_.path() / "fx").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(test_util::run_program(argv).exit_code, 0);
    record_ = dir_.path() / "fx" / "record";
  }
  std::size_t stored_files() {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(record_))
      if (e.is_regular_file() && e.path().parent_path() != record_) ++n;
    return n;
  }
  fs::path record_;
};

TEST_F(EncryptedPrepare, PruneRemovesFilesOnlyAndChecksThePassword) {
  const std::string before = MUST(read_file(record_ / "Manifest.db"));
  const std::size_t stored = stored_files();
  EXPECT_EQ(PruneBackupToApps(service_, record_.string(), {"com.example.notes"}, "").Data, text(m::kPasswordRequired));
  EXPECT_EQ(PruneBackupToApps(service_, record_.string(), {"com.example.notes"}, "nope").Data, text(m::kPasswordWrong));
  EXPECT_EQ(stored_files(), stored);
  auto r = PruneBackupToApps(service_, record_.string(), {"com.example.notes"}, "fixture-pass");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(stored_files(), 3u);  // the kept app's two files and its extension's one
  EXPECT_EQ(MUST(read_file(record_ / "Manifest.db")), before);
  EXPECT_EQ(ui_->named("backupRate").back().second, 100.0);
}

TEST_F(EncryptedPrepare, ExtractAnswersTheTreeAndAWrongPasswordStartsNoOperation) {
  const fs::path tree = dir_.path() / "fx" / "record_unback";
  BackupOperation running = service_.begin_backup_operation();
  auto wrong = ExtractBackupApps(service_, record_.string(), tree.string(), "nope");
  EXPECT_EQ(wrong.Data, text(m::kPasswordWrong));
  EXPECT_FALSE(running.context().cancelled());
  auto r = ExtractBackupApps(service_, record_.string(), tree.string(), "fixture-pass");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["UnbackPath"], tree.string());
  EXPECT_EQ(r.Data["DamagedFiles"], 0);
  EXPECT_TRUE(running.context().cancelled());
  EXPECT_EQ(MUST(read_file(tree / "Apps/com.example.notes/Documents/a.txt")), "note one\n");
  EXPECT_FALSE(ui_->named("backupRate").empty());
  EXPECT_EQ(ExtractBackupApps(service_, record_.string(), "", "").Data, text(m::kRecordPathEmpty));
}

// Rows of an encrypted record whose file id is not a stored name (two lead
// outside the record, to encrypted files there) are neither decrypted into
// the tree nor removed by the prune.
TEST_F(EncryptedPrepare, FileIdsThatAreNotStoredNamesAreSkipped) {
  make({"--hostile"});
  test_util::SentinelFolder outside(dir_.path() / "fx" / "outside");
  ASSERT_TRUE(write_categories_file(record_, {"sms"}));
  const fs::path tree = dir_.path() / "fx" / "record_unback";
  capture_log();
  auto x = ExtractBackupApps(service_, record_.string(), tree.string(), "fixture-pass");
  ASSERT_EQ(x.Status, 0) << x.Error;
  EXPECT_EQ(files_below(tree / "Apps"), files_below(dir_.path() / "fx" / "expected" / "Apps"));
  EXPECT_EQ(files_below(tree / "var"), (std::map<std::string, std::string>{{"mobile/Library/SMS/sms.db", "system file"}}));
  EXPECT_EQ(skipped_ids().size(), 5u);  // the four app rows, then the category row

  const std::size_t stored = stored_files();
  auto r = PruneBackupToApps(service_, record_.string(), {"com.example.notes"}, "fixture-pass");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(outside.unchanged());
  // The kept app's three files, and the two that refused rows would have meant.
  EXPECT_EQ(stored_files(), 5u);
  EXPECT_LT(stored_files(), stored);
}

TEST_F(EncryptedPrepare, AnExtractionThatCannotWriteIsAFailureNotSuccess) {
  const fs::path tree = dir_.path() / "fx" / "record_unback";
  write(tree / "Apps", "a file where the folder must go");
  auto r = ExtractBackupApps(service_, record_.string(), tree.string(), "fixture-pass");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, text(m::kExtractFailed));
}

TEST(KeepIds, SplitsAppsAndKnownCategories) {
  KeepIds k = split_keep_ids({" a.b ", "sysdata:sms", "sysdata: tcc ", "sysdata:unknown", "", "   ", "a.b", "c"});
  EXPECT_EQ(k.apps, (std::set<std::string, std::less<>>{"a.b", "c"}));
  EXPECT_EQ(k.categories, (std::set<std::string, std::less<>>{"sms", "tcc"}));
}

}  // namespace
}  // namespace tobrin::services::backup
