// Records this program did not write, damaged: stored files cut short or
// wrongly padded, a manifest list or manifest database that cannot be read,
// a keybag no password opens. Through the calls the backup page makes, each
// failure reads as the catalogue's message in both languages, and nothing is
// left behind for the record list to show as browsable.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "plist/plist.h"
#include "services/backup/backup_messages.h"
#include "services/backup/testing/partial_record_fixture.h"
#include "services/content/personal_replies.h"
#include "services/content/unback_content.h"
#include "testing/test_util/files_below.h"
#include "testing/test_util/log_capture.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;
namespace m = messages;
using test_util::files_below;

using testing::kPassword;

class DamagedRecord : public testing::PartialRecordTest {
 protected:
  void SetUp() override {
    PartialRecordTest::SetUp();
    categories_ = {"sms", "notes"};
  }
  void TearDown() override { ASSERT_TRUE(i18n::select_language("en-US")); }

  void make_plain() { PartialRecordTest::make_plain({{"AppDomain-com.example.notes", "Documents/a.txt", "note one\n", ""}}); }

  core::ApiResult prune() { return PruneBackupToApps(service_, record_.string(), {"com.example.notes"}, password_); }

  // The call refuses with `key`'s text in each language, a text of its own
  // in each.
  void expect_refusal(const std::function<core::ApiResult()>& call, std::string_view key) {
    std::set<std::string> texts;
    for (const char* language : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(language);
      ASSERT_TRUE(i18n::select_language(language));
      const core::ApiResult r = call();
      EXPECT_EQ(r.Status, 1);
      EXPECT_EQ(r.Data, i18n::localize(key)) << r.Error;
      EXPECT_NE(i18n::localize(key), key);
      texts.insert(i18n::localize(key));
    }
    EXPECT_EQ(texts.size(), 2u);
    ASSERT_TRUE(i18n::select_language("en-US"));
  }

  // The record's manifest list with its keybag's iteration count replaced,
  // the keybag walked as the format lays it out: a 4-byte tag, a 4-byte
  // big-endian length, the value.
  void set_keybag_iterations(std::uint32_t count) {
    auto manifest = MUST(plist::decode_plist_map(as_bytes(MUST(read_file(record_ / "Manifest.plist")))));
    Bytes bag = manifest.find("BackupKeyBag")->as<plist::Data>().value;
    bool set = false;
    for (std::size_t at = 0; at + 8 <= bag.size();) {
      const std::size_t length = std::size_t{bag[at + 4]} << 24 | std::size_t{bag[at + 5]} << 16 |
                                 std::size_t{bag[at + 6]} << 8 | bag[at + 7];
      if (std::string_view(reinterpret_cast<const char*>(&bag[at]), 4) == "ITER" && length == 4) {
        for (int i = 0; i < 4; ++i) bag[at + 8 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
        set = true;
      }
      at += 8 + length;
    }
    ASSERT_TRUE(set);
    *manifest.find("BackupKeyBag") = plist::make_data(bag);
    MUST(write_file_atomic(record_ / "Manifest.plist",
                           MUST(plist::encode_plist(plist::Value(std::move(manifest)), plist::Encoding::kBinary))));
  }
};

// Stored files cut short, cut mid-block, wrongly padded or of another length
// than their file record says: none is written, each is counted once and
// named in the log once (one is met by the app files and by a category
// alike), and the rest of the record is still extracted.
TEST_F(DamagedRecord, DamagedFilesAreLeftOutCountedAndNamed) {
  make_encrypted({"--damaged"});
  const auto cases = nlohmann::json::parse(MUST(read_file(writer_out() / "cases.json")))["cases"];
  std::multiset<std::string> damaged;
  for (const auto& c : cases)
    if (c["damaged"].get<bool>()) damaged.insert(c["fileID"].get<std::string>());
  ASSERT_EQ(damaged.size(), 10u);
  test_util::LogCapture log(log::Level::kWarn);
  ASSERT_EQ(unpack().Status, 0);
  const core::ApiResult r = extract();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["UnbackPath"], tree_.string());
  EXPECT_EQ(r.Data["DamagedFiles"], damaged.size());
  EXPECT_EQ(files_below(tree_ / "Apps"), files_below(writer_out() / "expected" / "Apps"));
  EXPECT_EQ(files_below(tree_ / "var"), (std::map<std::string, std::string>{{"mobile/Library/SMS/sms.db", "system file"}}));
  std::multiset<std::string> logged;
  for (const auto& record : log.records())
    if (record.message.find("damaged file") != std::string::npos)
      for (const auto& a : record.attrs)
        if (a.key == "fileID") logged.insert(a.value);
  EXPECT_EQ(logged, damaged);
  EXPECT_TRUE(sentinel_->unchanged());
}

TEST_F(DamagedRecord, AValidRecordHasNoDamagedFiles) {
  make_encrypted();
  ASSERT_EQ(unpack().Status, 0);
  const core::ApiResult r = extract();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["DamagedFiles"], 0);
  EXPECT_EQ(files_below(tree_ / "Apps"), files_below(writer_out() / "expected" / "Apps"));
}

// A manifest list that is missing, not a property list or not a dictionary:
// every call that needs it refuses, and none makes a tree.
TEST_F(DamagedRecord, AnUnreadableManifestListIsARefusalThatMakesNothing) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // none: the file is gone
  };
  const Case cases[] = {
      {"missing", std::nullopt},
      {"not a property list", "garbage, not a plist"},
      {"not a dictionary", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "UDID1");
    make_encrypted();
    if (c.bytes) MUST(write_file_atomic(record_ / "Manifest.plist", *c.bytes));
    else fs::remove(record_ / "Manifest.plist");
    expect_refusal([&] { return unpack(); }, m::kRecordUnreadable);
    expect_refusal([&] { return extract(); }, m::kRecordUnreadable);
    expect_refusal([&] { return prune(); }, m::kRecordUnreadable);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
    EXPECT_TRUE(sentinel_->unchanged());
  }
}

// A partial record is decrypted here: a password that opens nothing gets no
// tree (which the record list would show as browsable), the right one does.
TEST_F(DamagedRecord, AWrongPasswordOnAPartialRecordMakesNoTree) {
  make_encrypted();
  password_ = "fixture-Pass";
  expect_refusal([&] { return unpack(); }, m::kPasswordWrong);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  password_ = kPassword;
  ASSERT_EQ(unpack().Status, 0);
  EXPECT_TRUE(fs::is_directory(tree_));
}

// Devices write 10,000,000 rounds; a keybag asking for 4,294,967,295 is
// damaged, not unlocked by a wrong password: no call blames the password.
TEST_F(DamagedRecord, AKeybagWithAnAbsurdIterationCountIsADamagedRecord) {
  make_encrypted();
  set_keybag_iterations(0xFFFFFFFF);
  expect_refusal([&] { return unpack(); }, m::kKeyBagDamaged);
  expect_refusal([&] { return extract(); }, m::kKeyBagDamaged);
  expect_refusal([&] { return prune(); }, m::kKeyBagDamaged);
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  // The keychain view's password check says the same.
  fs::create_directories(tree_);
  expect_refusal([&] { return content::ValidateUnbackKeychainPassword(tree_.string(), kPassword,
                                                                     *content::keybag_access()); },
                 m::kKeyBagDamaged);
  EXPECT_TRUE(sentinel_->unchanged());
}

// A manifest database that is no database reads as a damaged record, not as
// a full disk; the empty tree the unpack made goes again.
TEST_F(DamagedRecord, AManifestDatabaseThatCannotBeReadIsADamagedRecord) {
  struct Case {
    const char* name;
    bool encrypted;
    std::function<void(const fs::path&)> damage;
  };
  const Case cases[] = {
      {"plain, not a database", false,
       [](const fs::path& db) { MUST(write_file_atomic(db, std::string_view("not a database at all"))); }},
      {"plain, no file table", false,
       [](const fs::path& db) {
         ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                                           "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                           "c.execute('DROP TABLE Files'); c.commit()",
                                           db.string()})
                       .exit_code,
                   0);
       }},
      {"encrypted, its first block damaged", true,
       [](const fs::path& db) {
         std::string bytes = MUST(read_file(db));
         bytes[3] = static_cast<char>(bytes[3] ^ 1);
         MUST(write_file_atomic(db, bytes));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "UDID1");
    if (c.encrypted) make_encrypted();
    else make_plain();
    c.damage(record_ / "Manifest.db");
    expect_refusal([&] {
      auto unpacked = unpack();
      EXPECT_EQ(unpacked.Status, 0) << unpacked.Error;
      return extract();
    }, m::kManifestUnreadable);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
    expect_refusal([&] { return prune(); }, m::kManifestUnreadable);
    EXPECT_TRUE(sentinel_->unchanged());
  }
}

// What an extraction finds in the tree it fails in stays there.
TEST_F(DamagedRecord, AFailedExtractionKeepsATreeThatHoldsFiles) {
  make_plain();
  MUST(write_file_atomic(record_ / "Manifest.db", std::string_view("not a database at all")));
  fs::create_directories(tree_ / "var");
  MUST(write_file_atomic(tree_ / "var" / "kept.txt", std::string_view("kept")));
  expect_refusal([&] { return extract(); }, m::kManifestUnreadable);
  EXPECT_EQ(files_below(tree_), (std::map<std::string, std::string>{{"var/kept.txt", "kept"}}));
}

}  // namespace
}  // namespace tobrin::services::backup
