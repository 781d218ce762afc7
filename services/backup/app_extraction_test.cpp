#include "services/backup/app_extraction.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "plist/plist.h"
#include "services/backup/backup_service.h"
#include "services/backup/records.h"
#include "testing/test_util/files_below.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/scoped_env.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;

using test_util::files_below;

void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The record written by the independent Python writer.
class EncryptedRecord : public ::testing::Test {
 protected:
  void SetUp() override { make({}); }
  void make(const std::vector<std::string>& extra) {
    fs::remove_all(dir_.path() / "fx");
    std::vector<std::string> argv = {"/usr/bin/python3", TOBRIN_ENCRYPTED_RECORD_WRITER, (dir_.path() / "fx").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_EQ(test_util::run_program(argv).exit_code, 0);
    record_ = dir_.path() / "fx" / "record";
    tree_ = dir_.path() / "fx" / "record_unback";
    fs::create_directories(tree_);
  }
  test_util::TempDir dir_;
  // Temporaries of this test alone, so the check for leftovers sees no other test's.
  test_util::ScopedEnv tmpdir_{"TMPDIR", dir_.path().string()};
  fs::path record_, tree_;
  DamagedFiles damaged_;
};

TEST_F(EncryptedRecord, AppFilesEqualTheWritersPlaintextFileByFile) {
  std::vector<double> seen;
  ASSERT_TRUE(extract_encrypted_app_files(Context::background(), record_, tree_, "fixture-pass",
                                          [&](double p) { seen.push_back(p); }, damaged_));
  const auto want = files_below(dir_.path() / "fx" / "expected");
  ASSERT_FALSE(want.empty());
  EXPECT_EQ(files_below(tree_), want);
  EXPECT_FALSE(fs::exists(tree_ / "var"));  // the system row is not an app's
  for (const auto& [rel, bytes] : want) {
    (void)bytes;
    EXPECT_EQ(fs::status(tree_ / rel).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read)
        << rel;
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // No decrypted database is left behind.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("tobrin-manifest-")) << e.path();
}

TEST_F(EncryptedRecord, AWrongPasswordIsRefusedBeforeTheDatabase) {
  fs::remove(record_ / "Manifest.db");
  auto r = extract_encrypted_app_files(Context::background(), record_, tree_, "fixture-Pass", nullptr, damaged_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("password"), std::string::npos) << r.error().text();
  auto right = extract_encrypted_app_files(Context::background(), record_, tree_, "fixture-pass", nullptr, damaged_);
  ASSERT_FALSE(right);
  EXPECT_NE(right.error().text().find("Manifest.db"), std::string::npos) << right.error().text();
}

TEST_F(EncryptedRecord, CancelBetweenRowsKeepsWhatWasWritten) {
  CancelScope scope(Context::background());
  int calls = 0;
  auto r = extract_encrypted_app_files(
      scope.context(), record_, tree_, "fixture-pass",
      [&](double) {
        if (++calls == 4) scope.cancel();
      },
      damaged_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrBackupCanceled));
  const auto got = files_below(tree_);
  EXPECT_FALSE(got.empty());
  EXPECT_LT(got.size(), files_below(dir_.path() / "fx" / "expected").size());
}

TEST_F(EncryptedRecord, AWriteFailureFailsTheExtraction) {
  write(tree_ / "Apps", "a file where the folder must go");
  auto r = extract_encrypted_app_files(Context::background(), record_, tree_, "fixture-pass", nullptr, damaged_);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is(kErrBackupCanceled));
}

TEST_F(EncryptedRecord, ContainersOfAnEncryptedRecordAreItsDecryptedAppFiles) {
  auto r = extract_app_containers(Context::background(), record_, tree_, "wrong", nullptr, damaged_);
  EXPECT_FALSE(r);
  ASSERT_TRUE(extract_app_containers(Context::background(), record_, tree_, "fixture-pass", nullptr, damaged_));
  EXPECT_EQ(files_below(tree_), files_below(dir_.path() / "fx" / "expected"));
}

TEST_F(EncryptedRecord, CategoryFilesAreDecryptedToTheirDevicePaths) {
  ASSERT_TRUE(write_categories_file(record_, {"sms", "no-such-category"}));
  ASSERT_TRUE(extract_category_files(Context::background(), record_, tree_, "fixture-pass", damaged_));
  EXPECT_EQ(files_below(tree_), (std::map<std::string, std::string>{{"var/mobile/Library/SMS/sms.db", "system file"}}));
  fs::remove_all(tree_);
  ASSERT_TRUE(extract_category_files(Context::background(), record_, tree_, "wrong", damaged_));  // nothing to do
  EXPECT_TRUE(files_below(tree_).empty());
}

// A gigabyte decrypts in bounded memory.
TEST_F(EncryptedRecord, AGigabyteFileDecryptsWithBoundedMemory) {
  make({"--big-mib", "1024"});
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  ASSERT_TRUE(extract_encrypted_app_files(Context::background(), record_, tree_, "fixture-pass", nullptr, damaged_));
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const fs::path big = tree_ / "Apps/com.example.big/big.bin";
  EXPECT_EQ(fs::file_size(big), std::uintmax_t{1} << 30);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB";
  std::ifstream in(big, std::ios::binary);
  in.seekg((std::streamoff{1} << 30) - 3);
  char tail[3] = {};
  in.read(tail, 3);
  EXPECT_EQ(std::string(tail, 3), std::string("\xfd\xfe\xff", 3));
}

TEST(MapBackupPath, Domains) {
  struct Case {
    const char* domain;
    const char* path;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"AppDomain-com.example.a", "Documents/x.txt", "Apps/com.example.a/Documents/x.txt"},
      {"AppDomainGroup-group.example", "a/b", "Apps/group.example/a/b"},
      {"AppDomainPlugin-com.example.a.ext", "p", "Apps/com.example.a.ext/p"},
      {"AppDomain-../x", "f", "Apps/.._x/f"},
      {"AppDomain-com.example.a", "../../etc/passwd", "Apps/com.example.a/_/_/etc/passwd"},
      {"AppDomain-com.example.a", "/lead//double/", "Apps/com.example.a/lead/double"},
      {"HomeDomain", "Library/SMS/sms.db", "var/mobile/Library/SMS/sms.db"},
      {"MediaDomain", "Media/DCIM/1.jpg", "var/mobile/Media/DCIM/1.jpg"},
      {"CameraRollDomain", "Media/PhotoData/Photos.sqlite", "var/mobile/Media/PhotoData/Photos.sqlite"},
      {"HealthDomain", "Health/healthdb.sqlite", "var/mobile/Library/Health/healthdb.sqlite"},
      {"KeychainDomain", "keychain-backup.plist", "var/Keychains/keychain-backup.plist"},
      {"WirelessDomain", "Library/x", std::nullopt},
      {"AppDomain-", "x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + c.path);
    EXPECT_EQ(map_backup_path(c.domain, c.path), c.want);
  }
}

// A plain record with a manifest database of the given rows; each stored
// file's bytes are its relative path.
struct PlainRow {
  std::string domain, path;
  int flags = 1;
  bool stored = true;
};
fs::path plain_record(const fs::path& dir, const std::vector<PlainRow>& rows) {
  const fs::path record = dir / "rec";
  fs::create_directories(record);
  plist::Dictionary manifest;
  manifest.add("IsEncrypted", plist::make_bool(false));
  write(record / "Manifest.plist", as_chars(MUST(plist::encode_plist(plist::Value(std::move(manifest)),
                                                                       plist::Encoding::kBinary))));
  auto db = MUST(sqlite::Database::open((record / "Manifest.db").string(), sqlite::OpenMode::kCreate));
  MUST(db.exec("CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB)"));
  int n = 0;
  for (const auto& r : rows) {
    char id_digits[41];
    std::snprintf(id_digits, sizeof id_digits, "%040x", 0xf10 + n++);
    const std::string id = id_digits;
    auto st = MUST(db.prepare("INSERT INTO Files VALUES (?1, ?2, ?3, ?4, NULL)"));
    MUST(st.bind(1, id));
    MUST(st.bind(2, r.domain));
    MUST(st.bind(3, r.path));
    MUST(st.bind(4, std::int64_t{r.flags}));
    (void)MUST(st.step());
    if (r.stored && r.flags == 1) write(record / id.substr(0, 2) / id, r.domain + "/" + r.path);
  }
  return record;
}

TEST(CategoryFiles, RulePathsSelectThemselvesAndWhatLiesBelowOnly) {
  test_util::TempDir dir;
  const fs::path record = plain_record(dir.path(), {
                                                       {"HomeDomain", "Library/SMS", 2},
                                                       {"HomeDomain", "Library/SMS/sms.db"},
                                                       {"HomeDomain", "Library/SMSX/other.db"},
                                                       {"HomeDomain", "Library/SMS/link", 4},
                                                       {"HomeDomain", "Library/SMS/missing.db", 1, false},
                                                       {"MediaDomain", "Library/SMS/Attachments/a.jpg"},
                                                       {"HomeDomain", "Library/Notes/notes.sqlite"},
                                                       {"HealthDomain", "Health/healthdb.sqlite"},
                                                   });
  ASSERT_TRUE(write_categories_file(record, {"sms", "health"}));
  const fs::path tree = dir.path() / "rec_unback";
  DamagedFiles damaged;
  ASSERT_TRUE(extract_category_files(Context::background(), record, tree, "", damaged));
  EXPECT_EQ(files_below(tree), (std::map<std::string, std::string>{
                                   {"var/mobile/Library/SMS/sms.db", "HomeDomain/Library/SMS/sms.db"},
                                   {"var/mobile/Library/SMS/Attachments/a.jpg", "MediaDomain/Library/SMS/Attachments/a.jpg"},
                                   {"var/mobile/Library/Health/healthdb.sqlite", "HealthDomain/Health/healthdb.sqlite"},
                               }));
}

TEST(AppContainers, OwnersFromMetadataMergeAndUnownedAreLeft) {
  test_util::TempDir dir;
  const fs::path record = plain_record(dir.path(), {{"AppDomain-com.example.fallback", "x"}});
  const fs::path tree = dir.path() / "rec_unback";
  auto container = [&](std::string_view root, std::string_view uuid, std::optional<std::string> owner) {
    const fs::path c = tree / "var/mobile/Containers" / root / uuid;
    plist::Dictionary meta;
    if (owner) meta.add("MCMMetadataIdentifier", plist::make_string(*owner));
    write(c / ".com.apple.mobile_container_manager.metadata.plist",
          as_chars(MUST(plist::encode_plist(plist::Value(std::move(meta)), plist::Encoding::kXml))));
    return c;
  };
  write(container("Data/Application", "A1", "com.example.app") / "Documents/d.txt", "data");
  write(container("Shared/AppGroup", "G1", "com.example.app") / "Library/g.txt", "group");
  write(container("Data/Application", "A2", std::nullopt) / "x.txt", "no owner");
  write(container("Data/Application", "A3", "") / "x.txt", "empty owner");
  write(container("Data/Application", "A4", "../evil") / "e.txt", "climbs");
  std::vector<double> seen;
  DamagedFiles damaged;
  ASSERT_TRUE(
      extract_app_containers(Context::background(), record, tree, "", [&](double p) { seen.push_back(p); }, damaged));
  auto got = files_below(tree / "Apps");
  EXPECT_EQ(got.at("com.example.app/Documents/d.txt"), "data");
  EXPECT_EQ(got.at("com.example.app/Library/g.txt"), "group");
  EXPECT_EQ(got.at(".._evil/e.txt"), "climbs");
  EXPECT_EQ(got.size(), 5u);  // two metadata files, three payloads
  EXPECT_FALSE(fs::exists(tree / "Apps/com.example.fallback"));
  EXPECT_EQ(seen, std::vector<double>{100});
}

TEST(AppContainers, WithoutContainerFoldersTheManifestDomainsAreCopied) {
  test_util::TempDir dir;
  const fs::path record = plain_record(dir.path(), {
                                                       {"AppDomain-com.example.a", "Documents/1.txt"},
                                                       {"AppDomainGroup-group.com.example.a", "g.txt"},
                                                       {"AppDomain-com.example.a", "gone.txt", 1, false},
                                                       {"AppDomain-com.example.a", "link", 4},
                                                       {"AppDomain-com.example.b", "../../up.txt"},
                                                       {"HomeDomain", "Library/x"},
                                                   });
  const fs::path tree = dir.path() / "rec_unback";
  fs::create_directories(tree);
  std::vector<double> seen;
  DamagedFiles damaged;
  ASSERT_TRUE(
      extract_app_containers(Context::background(), record, tree, "", [&](double p) { seen.push_back(p); }, damaged));
  EXPECT_EQ(files_below(tree), (std::map<std::string, std::string>{
                                   {"Apps/com.example.a/Documents/1.txt", "AppDomain-com.example.a/Documents/1.txt"},
                                   {"Apps/com.example.b/_/_/up.txt", "AppDomain-com.example.b/../../up.txt"},
                                   {"Apps/group.com.example.a/g.txt", "AppDomainGroup-group.com.example.a/g.txt"},
                               }));
  EXPECT_EQ(seen.back(), 100);
  EXPECT_EQ(seen.size(), 4u);  // three apps, then 100
}

}  // namespace
}  // namespace tobrin::services::backup
