#include <gtest/gtest.h>

#include <thread>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "services/backup/backup_messages.h"
#include "services/backup/record_files.h"
#include "services/backup/record_listing.h"
#include "services/backup/record_prepare.h"
#include "services/backup/testing/service_sim_fixture.h"
#include "services/content/unback_content.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/sentinel_folder.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;
namespace dsb = devsim::backup;
namespace m = messages;

class Unpack : public testing::SelectedDeviceSim {
 protected:
  void SetUp() override {
    SelectedDeviceSim::SetUp();
    record_ = backup_root() / udid() / "2024-05-01_10-20-30";
    testing::write_sim_record(record_, tree_, udid());
    tree_dir_ = fs::path(record_.string() + "_unback");
  }
  void script(std::vector<dsb::Step> steps, std::vector<std::vector<dsb::Step>> first = {}) {
    dsb::BackupSimConfig c;
    c.scripts["Unback"] = std::move(steps);
    if (!first.empty()) c.first_scripts["Unback"] = std::move(first);
    backup_sim().configure(std::move(c));
  }
  int unback_requests() {
    int n = 0;
    for (auto& r : backup_sim().requests())
      if (const auto* v = r.find("MessageName"); v != nullptr && v->as<plist::String>().value == "Unback") ++n;
    return n;
  }
  bool staging_left() { return fs::exists(fs::path(record_.string() + std::string(record_files::kStagingSuffix))); }
  // The plain tree the device wrote must be there, byte for byte.
  void expect_tree() {
    for (const auto& u : dsb::unbacked_files(tree_, udid())) {
      auto got = read_file_if_exists(tree_dir_ / u.path);
      ASSERT_TRUE(got && got->has_value()) << u.path;
      EXPECT_EQ(**got, dsb::sim_file_bytes(u.file)) << u.path;
    }
  }

  dsb::SimTree tree_ = dsb::sample_tree();
  fs::path record_, tree_dir_;
  BackupService service_;
};

TEST_F(Unpack, AFullRecordBecomesItsTreeThenItsApps) {
  select();
  script(dsb::unback_script(tree_, udid()));
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["UnbackPath"], tree_dir_.string());
  EXPECT_TRUE(backup_sim().failures().empty()) << backup_sim().failures().front();
  expect_tree();
  EXPECT_FALSE(staging_left());
  EXPECT_EQ(unback_requests(), 1);

  auto x = ExtractBackupApps(service_, record_.string(), tree_dir_.string(), "");
  ASSERT_EQ(x.Status, 0) << x.Error;
  std::set<std::string> owners;
  for (const auto& f : tree_.files)
    for (std::string_view prefix : {"AppDomainGroup-", "AppDomain-"})  // extensions have no container of these
      if (f.domain.starts_with(prefix)) {
        owners.insert(f.domain.substr(prefix.size()));
        break;
      }
  ASSERT_FALSE(owners.empty());
  for (const auto& owner : owners) EXPECT_TRUE(fs::is_directory(tree_dir_ / "Apps" / owner)) << owner;
}

TEST_F(Unpack, AStoredFileThatIsALinkOutOfTheRecordNeverBecomesPartOfTheTree) {
  select();
  test_util::SentinelFolder sentinel(record_.parent_path() / "sentinel");
  const std::string id = dsb::tree_file_id(tree_.files.front());
  const fs::path stored = record_ / id.substr(0, 2) / id;
  fs::remove(stored);
  fs::create_symlink(sentinel / "secret.txt", stored);
  // The device copies that stored file to the message database's place in its tree.
  dsb::Step mkdir;
  mkdir.kind = dsb::StepKind::kCreateDirectory;
  mkdir.path = "_unback_/" + udid();
  dsb::Step copy;
  copy.kind = dsb::StepKind::kCopy;
  copy.path = udid() + "/" + id.substr(0, 2) + "/" + id;
  copy.path2 = "_unback_/" + udid() + "/var/mobile/Library/SMS/sms.db";
  script({mkdir, copy, dsb::Step{}});
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  // The staging copy left the link out: the device's copy finds nothing and the unpack fails.
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("No such file or directory"), std::string::npos) << r.Error;
  content::UnbackContent content(content::reader_content_sources(), [](const std::string&) -> Result<void> { return {}; });
  EXPECT_EQ(content.GetUnbackAvailableTypes(tree_dir_.string()).Data, nlohmann::ordered_json::array());
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_dir_ / "var/mobile/Library/SMS/sms.db")));
  EXPECT_FALSE(staging_left());
  EXPECT_TRUE(sentinel.unchanged());
}

TEST_F(Unpack, AnUnknownTypeUnpacksLikeAFullOne) {
  select();
  ASSERT_TRUE(write_record_meta(record_, {"something else", {}}));
  script(dsb::unback_script(tree_, udid()));
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  expect_tree();
}

// Without a device the user learns that a full record needs its device.
TEST_F(Unpack, AFullRecordWithoutADeviceSaysItNeedsIt) {
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize(m::kViewNeedsDevice));
  EXPECT_FALSE(fs::exists(tree_dir_));
  EXPECT_FALSE(staging_left());
}

TEST_F(Unpack, APartialRecordOnlyGetsItsFolderWithoutADevice) {
  ASSERT_TRUE(write_record_meta(record_, {"partial", {"sms"}}));
  for (int i = 0; i < 2; ++i) {
    auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(r.Data["UnbackPath"], tree_dir_.string());
  }
  EXPECT_TRUE(fs::is_directory(tree_dir_));
  EXPECT_EQ(unback_requests(), 0);
}

// A partial record is decrypted on the host: a password that opens nothing
// leaves no tree, so the list does not offer the record as browsable.
TEST_F(Unpack, AWrongPasswordLeavesAPartialRecordUnlistedAsBrowsable) {
  select();
  const fs::path fx = backup_root().parent_path() / "fx";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", TOBRIN_ENCRYPTED_RECORD_WRITER, fx.string()}).exit_code, 0);
  const fs::path partial = backup_root() / udid() / "2026-02-03_04-05-06";
  fs::rename(fx / "record", partial);
  ASSERT_TRUE(write_record_meta(partial, {"partial", {"sms"}}));
  auto listed_tree = [&] {
    auto list = GetBackupRecords(*access_);
    EXPECT_EQ(list.Status, 0) << list.Error;
    for (const auto& r : list.Data)
      if (r["Path"] == partial.string()) return r["UnbackPath"].get<std::string>();
    ADD_FAILURE() << "not listed: " << list.Data.dump();
    return std::string("?");
  };
  auto wrong = DecryptBackupRecord(*access_, service_, partial.string(), "fixture-Pass");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Data, i18n::localize(m::kPasswordWrong)) << wrong.Error;
  EXPECT_EQ(listed_tree(), "");
  auto right = DecryptBackupRecord(*access_, service_, partial.string(), "fixture-pass");
  ASSERT_EQ(right.Status, 0) << right.Error;
  EXPECT_EQ(listed_tree(), partial.string() + "_unback");
  EXPECT_EQ(unback_requests(), 0);
}

TEST_F(Unpack, ALostLinkIsTriedAgainWithoutWhatTheFailedTryWrote) {
  select();
  script(dsb::unback_script(tree_, udid()),
         {dsb::unback_script(tree_, udid(), {.fault = dsb::UnbackFault::kDropInsideFile})});
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(unback_requests(), 2);
  expect_tree();
}

TEST_F(Unpack, AHangUpAfterTheWholeTreeIsSuccess) {
  select();
  script(dsb::unback_script(tree_, udid(), {.fault = dsb::UnbackFault::kDropAfterTree}));
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(unback_requests(), 1);
  expect_tree();
}

TEST_F(Unpack, AHangUpInsideAFileFailsAndTheEarlierTreeStays) {
  select();
  fs::create_directories(tree_dir_);
  MUST(write_file_atomic(tree_dir_ / "earlier.txt", std::string_view("kept")));
  script(dsb::unback_script(tree_, udid(), {.fault = dsb::UnbackFault::kDropInsideFile}));
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize(m::kDeviceDisconnected)) << r.Error;
  EXPECT_EQ(unback_requests(), 3);
  EXPECT_EQ(MUST(read_file(tree_dir_ / "earlier.txt")), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(tree_dir_), fs::directory_iterator()), 1);
  EXPECT_FALSE(staging_left());
}

TEST_F(Unpack, PasswordsOfAnEncryptedRecord) {
  select();
  tree_.encrypted = true;
  testing::write_sim_record(record_, tree_, udid());
  backup_sim().set_password("device-pass");
  script(dsb::unback_script(tree_, udid()));
  EXPECT_EQ(DecryptBackupRecord(*access_, service_, record_.string(), "").Data, i18n::localize(m::kPasswordRequired));
  EXPECT_EQ(unback_requests(), 0);
  auto wrong = DecryptBackupRecord(*access_, service_, record_.string(), "other");
  EXPECT_EQ(wrong.Status, 1);
  EXPECT_EQ(wrong.Data, i18n::localize("MBErrorDomain_207")) << wrong.Error;
  EXPECT_FALSE(fs::exists(tree_dir_));
  auto right = DecryptBackupRecord(*access_, service_, record_.string(), "device-pass");
  ASSERT_EQ(right.Status, 0) << right.Error;
  expect_tree();
}

TEST_F(Unpack, ASupersedingOperationEndsTheUnpackAndLeavesNothing) {
  select();
  fs::create_directories(tree_dir_);
  MUST(write_file_atomic(tree_dir_ / "earlier.txt", std::string_view("kept")));
  auto steps = dsb::unback_script(tree_, udid());
  dsb::Step hold;
  hold.kind = dsb::StepKind::kHold;
  steps.back() = hold;  // the tree is written, the final message never comes
  script(steps);
  std::jthread superseder([&] {
    while (unback_requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    BackupOperation next = service_.begin_backup_operation();
  });
  auto r = DecryptBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("backup operation was cancelled"), std::string::npos) << r.Error;
  EXPECT_EQ(MUST(read_file(tree_dir_ / "earlier.txt")), "kept");
  EXPECT_FALSE(staging_left());
}

}  // namespace
}  // namespace tobrin::services::backup
