#include "services/backup/record_prepare.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/file_util.h"
#include "base/sqlite.h"
#include "core/catalogue.h"
#include "core/testing/recording_ui.h"
#include "plist/plist.h"
#include "services/backup/backup_messages.h"
#include "testing/test_util/bounded_call.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;
namespace m = messages;

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Prepare : public ::testing::Test {
 public:
  // A plain record's manifest row; a stored file per flags-1 row unless not stored.
  struct Row {
    const char* id;
    const char* domain;
    const char* path;
    int flags;
    bool stored = true;
  };

 protected:
  void SetUp() override {
    ASSERT_TRUE(core::load_message_bundle());
    ASSERT_TRUE(core::select_language("en-US"));
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
  }
  void TearDown() override { core::reset_ui_context_ForTesting(); }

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

  fs::path plain_record(const std::vector<Row>& rows) {
    const fs::path record = dir_.path() / "UDID1" / "2026-12-31_10-00-00";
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
      if (r.flags == 1 && r.stored) write(record / std::string(r.id).substr(0, 2) / r.id, r.path);
    }
    return record;
  }

  std::string text(std::string_view key) { return core::localize(key); }

  std::shared_ptr<core::testing::RecordingUi> ui_ = std::make_shared<core::testing::RecordingUi>();
  test_util::TempDir dir_;
  BackupService service_;
};

const std::vector<Prepare::Row> kRows = {
    {"aa01", "AppDomain-com.example.keep", "Documents/a", 1},
    {"aa02", "AppDomain-com.example.keep", "Documents", 2},
    {"aa03", "AppDomain-com.example.keep", "Documents/gone", 1, false},
    {"aa04", "AppDomainGroup-group.com.example.keep", "g", 1},
    {"bb01", "AppDomain-com.example.other", "x", 1},
    {"cc01", "HomeDomain", "Library/SMS", 2},
    {"cc02", "HomeDomain", "Library/SMS/sms.db", 1},
    {"cc03", "HomeDomain", "Library/SMSX/not-sms.db", 1},
    {"cc04", "HomeDomain", "Library/Notes/notes.sqlite", 1},
    {"dd01", "CameraRollDomain", "Media/DCIM/1.jpg", 1},
};

TEST_F(Prepare, PruneKeepsChosenAppsAndCategoriesAndDropsTheRest) {
  const fs::path record = plain_record(kRows);
  auto r = PruneBackupToApps(service_, record.string(),
                             {" com.example.keep ", "sysdata:sms", "sysdata:no-such", "", "sysdata:photos"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(python_ids(record / "Manifest.db"), "aa01 aa02 aa04 cc01 cc02 dd01");
  for (const char* gone : {"bb01", "cc03", "cc04"})
    EXPECT_FALSE(fs::exists(record / std::string(gone).substr(0, 2) / gone)) << gone;
  for (const char* kept : {"aa01", "aa04", "cc02", "dd01"})
    EXPECT_TRUE(fs::exists(record / std::string(kept).substr(0, 2) / kept)) << kept;
  auto rates = ui_->named("backupRate");
  ASSERT_EQ(rates.size(), 2u);
  EXPECT_EQ(rates.front().second, 0.0);
  EXPECT_EQ(rates.back().second, 100.0);
  // No journal or write-ahead file is left beside the record's manifest.
  EXPECT_FALSE(fs::exists(record / "Manifest.db-journal"));
  EXPECT_FALSE(fs::exists(record / "Manifest.db-wal"));
}

TEST_F(Prepare, AnEmptyDropListStillCompactsAndSendsNoRate) {
  const fs::path record = plain_record({{"aa01", "AppDomain-com.example.keep", "a", 1}});
  auto r = PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(python_ids(record / "Manifest.db"), "aa01");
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
  EXPECT_EQ(python_ids(record / "Manifest.db"), "aa01 aa02 aa03 aa04 bb01 cc01 cc02 cc03 cc04 dd01");
  auto empty = PruneBackupToApps(service_, "", {"x"}, "");
  EXPECT_EQ(empty.Data, text(m::kRecordPathEmpty));
}

TEST_F(Prepare, AFailingDeleteRollsEveryRowBack) {
  const fs::path record = plain_record(kRows);
  {
    auto db = MUST(sqlite::Database::open((record / "Manifest.db").string(), sqlite::OpenMode::kReadWrite));
    MUST(db.exec("CREATE TRIGGER refuse BEFORE DELETE ON Files WHEN old.fileID = 'cc04' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END"));
  }
  auto r = PruneBackupToApps(service_, record.string(), {"com.example.keep"}, "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("refused by the test"), std::string::npos) << r.Error;
  // The files went first; every row stays.
  EXPECT_EQ(python_ids(record / "Manifest.db"), "aa01 aa02 aa03 aa04 bb01 cc01 cc02 cc03 cc04 dd01");
  EXPECT_FALSE(fs::exists(record / "bb" / "bb01"));
}

// A trigger that never ends, in the record's own manifest, ends with the
// operation: the prune answers once cancelled, every row stays, and nothing
// runs on.
TEST_F(Prepare, AnEndlessTriggerEndsWhenTheOperationIsCancelled) {
  const fs::path record = plain_record(kRows);
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                          "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); c.execute(\"CREATE TRIGGER spin BEFORE "
                          "DELETE ON Files WHEN old.fileID = 'cc04' BEGIN SELECT (WITH RECURSIVE r(x) AS (SELECT 1 "
                          "UNION ALL SELECT x + 1 FROM r) SELECT count(*) FROM r); END\"); c.commit()",
                          (record / "Manifest.db").string()})
                .exit_code,
            0);
  std::jthread canceller([this, record](std::stop_token stop) {
    // The stored files go before the rows: once they are gone the delete runs.
    while (!stop.stop_requested() && fs::exists(record / "bb" / "bb01"))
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
  EXPECT_EQ(python_ids(record / "Manifest.db"), "aa01 aa02 aa03 aa04 bb01 cc01 cc02 cc03 cc04 dd01");
  EXPECT_LT(test_util::cpu_time_while_idle(std::chrono::milliseconds(600)), std::chrono::milliseconds(300));
}

class EncryptedPrepare : public Prepare {
 protected:
  void SetUp() override {
    Prepare::SetUp();
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", TOBRIN_ENCRYPTED_RECORD_WRITER, (dir_.path() / "fx").string()})
                  .exit_code,
              0);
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
  EXPECT_EQ(r.Data, tree.string());
  EXPECT_TRUE(running.context().cancelled());
  EXPECT_EQ(MUST(read_file(tree / "Apps/com.example.notes/Documents/a.txt")), "note one\n");
  EXPECT_FALSE(ui_->named("backupRate").empty());
  EXPECT_EQ(ExtractBackupApps(service_, record_.string(), "", "").Data, text(m::kRecordPathEmpty));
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
