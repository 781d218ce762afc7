// How often one preparation of an encrypted record derives its password key
// and decrypts its manifest, how long the unlocked keys live between the
// calls, and that a long derivation ends when the user cancels.
#include "services/backup/record_keys.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "services/backup/backup_messages.h"
#include "services/backup/record_prepare.h"
#include "services/backup/testing/partial_record_fixture.h"
#include "testing/test_util/bounded_call.h"
#include "testing/test_util/files_below.h"
#include "testing/test_util/run_program.h"
#include "unback/format/keybag.h"
#include "unback/format/record_decrypt.h"

namespace tobrin::services::backup {
namespace {

namespace fs = std::filesystem;
namespace uf = unback::format;
namespace m = messages;

std::uint64_t derivations() { return uf::password_key_derivations_ForTesting(); }
std::uint64_t manifest_decryptions() { return uf::manifest_decryptions_ForTesting(); }

class PreparedKeys : public testing::PartialRecordTest {
 protected:
  void SetUp() override {
    PartialRecordTest::SetUp();
    make_encrypted();
  }
  core::ApiResult prune() {
    return PruneBackupToApps(service_, record_.string(), {"com.example.notes", "sysdata:sms"}, password_);
  }
  // What a preparation must leave: the kept app's files and the category's, nothing kept in memory, no
  // decrypted manifest on disk, nothing beside the record changed.
  void expect_prepared() {
    const auto tree = test_util::files_below(tree_);
    EXPECT_EQ(tree.at("Apps/com.example.notes/Documents/a.txt"), "note one\n");
    EXPECT_EQ(tree.at("var/mobile/Library/SMS/sms.db"), "system file");
    EXPECT_FALSE(service_.record_keys().holds_keys_ForTesting());
    for (const auto& e : fs::directory_iterator(dir_.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with("tobrin-manifest-")) << e.path();
    EXPECT_TRUE(sentinel_->unchanged());
  }
};

// The page's chains of calls (backupRun.ts, records.ts): each derives the
// password key once, and decrypts the manifest once per call that reads it.
struct Chain {
  const char* name;
  bool prune, unpack;
  std::uint64_t manifests;
};
void PrintTo(const Chain& c, std::ostream* os) { *os << c.name; }
class OnePreparation : public PreparedKeys, public ::testing::WithParamInterface<Chain> {};

TEST_P(OnePreparation, DerivesThePasswordKeyOnce) {
  const Chain& c = GetParam();
  const std::uint64_t derived = derivations(), decrypted = manifest_decryptions();
  if (c.prune) {
    ASSERT_EQ(prune().Status, 0);
  }
  if (c.unpack) {
    auto unpacked = unpack();
    ASSERT_EQ(unpacked.Status, 0) << unpacked.Error;
  }
  auto extracted = extract();
  ASSERT_EQ(extracted.Status, 0) << extracted.Error;
  EXPECT_EQ(derivations() - derived, 1u);
  EXPECT_EQ(manifest_decryptions() - decrypted, c.manifests);
  expect_prepared();
}

INSTANTIATE_TEST_SUITE_P(Chains, OnePreparation,
                         ::testing::Values(Chain{"PruneUnpackExtract", true, true, 2},
                                           Chain{"UnpackExtract", false, true, 1},
                                           Chain{"PreparedRecordExtract", false, false, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Between two calls of a preparation, whatever ends the chain wipes the keys
// kept for its next call (at once, or when that call finds them another
// record's): the next call derives again.
class KeptKeys;
struct Break {
  const char* name;
  std::function<void(KeptKeys&)> between;
  bool wiped_at_once = true;
};
void PrintTo(const Break& b, std::ostream* os) { *os << b.name; }
class KeptKeys : public PreparedKeys, public ::testing::WithParamInterface<Break> {
 public:
  BackupService& service() { return service_; }
  const devices::DeviceAccess& access() const { return *access_; }
  const fs::path& record() const { return record_; }
};

TEST_P(KeptKeys, GoWhenTheChainBreaks) {
  if (std::string_view(GetParam().name) == "HandOverLimit")
    service_.record_keys().set_hand_over_limit_ForTesting(std::chrono::milliseconds(100));
  ASSERT_EQ(prune().Status, 0);
  EXPECT_TRUE(service_.record_keys().holds_keys_ForTesting());
  GetParam().between(*this);
  EXPECT_NE(service_.record_keys().holds_keys_ForTesting(), GetParam().wiped_at_once);
  const std::uint64_t derived = derivations();
  ASSERT_EQ(unpack().Status, 0);
  EXPECT_EQ(derivations() - derived, 1u);
  ASSERT_EQ(extract().Status, 0);
  EXPECT_EQ(derivations() - derived, 1u);
  expect_prepared();
}

void add_class_to_keybag(const fs::path& record) {
  // A class of its own that the password does not open: the other classes still do.
  const char* script = R"(
import os, plistlib, struct, sys
path = sys.argv[1]
with open(path, "rb") as f: m = plistlib.load(f)
tlv = lambda tag, v: tag.encode() + struct.pack(">I", len(v)) + v
m["BackupKeyBag"] += tlv("CLAS", struct.pack(">I", 99)) + tlv("WPKY", os.urandom(40))
with open(path, "wb") as f: plistlib.dump(m, f, fmt=plistlib.FMT_BINARY)
)";
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c", script, (record / "Manifest.plist").string()}).exit_code,
            0);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, KeptKeys,
    ::testing::Values(Break{"Cancel", [](KeptKeys& t) { (void)t.service().CancelActiveBackup(); }},
                      Break{"HandOverLimit",
                            [](KeptKeys&) { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }},
                      Break{"WrongPassword",
                            [](KeptKeys& t) {
                              auto r =
                                  DecryptBackupRecord(t.access(), t.service(), t.record().string(), "fixture-Pass");
                              EXPECT_EQ(r.Data, i18n::localize(m::kPasswordWrong));
                            }},
                      Break{"KeyBagChanged", [](KeptKeys& t) { add_class_to_keybag(t.record()); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreparedKeys, TheDecryptedTreeIsFlushedOnceNotFileByFile) {
  ASSERT_EQ(unpack().Status, 0);
  const std::uint64_t flushes = disk_flushes_ForTesting();
  ASSERT_EQ(extract().Status, 0);
  EXPECT_EQ(disk_flushes_ForTesting() - flushes, 1u);
  EXPECT_EQ(test_util::files_below(tree_ / "Apps"), test_util::files_below(writer_out() / "expected" / "Apps"));
}

// A keybag with as many rounds as is allowed (about a minute of work here):
// each call that derives ends soon after the user cancels.
class LongDerivation : public testing::PartialRecordTest {
 protected:
  void SetUp() override {
    PartialRecordTest::SetUp();
    record_ = dir_.path() / "UDID1" / "2026-05-06_07-08-09";
    const char* script = R"(
import os, plistlib, struct, sys
record, rounds = sys.argv[1], int(sys.argv[2])
os.makedirs(record)
tlv = lambda tag, v: tag.encode() + struct.pack(">I", len(v)) + v
bag = (tlv("SALT", os.urandom(20)) + tlv("ITER", struct.pack(">I", 1)) + tlv("DPSL", os.urandom(20)) +
       tlv("DPIC", struct.pack(">I", rounds)) + tlv("CLAS", struct.pack(">I", 3)) + tlv("WPKY", os.urandom(40)))
with open(os.path.join(record, "Manifest.plist"), "wb") as f:
    plistlib.dump({"IsEncrypted": True, "BackupKeyBag": bag, "ManifestKey": os.urandom(44)}, f,
                  fmt=plistlib.FMT_BINARY)
)";
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c", script, record_.string(),
                                      std::to_string(uf::kMaxKeyBagIterations)})
                  .exit_code,
              0);
    password_ = testing::kPassword;
    finish();
  }
};

TEST_F(LongDerivation, EndsWhenTheUserCancels) {
  const std::vector<std::pair<std::string, std::function<core::ApiResult()>>> calls = {
      {"prune", [this] { return PruneBackupToApps(service_, record_.string(), {"com.example.notes"}, password_); }},
      {"unpack", [this] { return unpack(); }},
      {"extract", [this] { return extract(); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const std::uint64_t derived = derivations();
    std::jthread canceller([&](std::stop_token stop) {
      while (!stop.stop_requested() && derivations() == derived) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the derivation
      (void)service_.CancelActiveBackup();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto r = test_util::call_within(std::chrono::seconds(30), call);
    ASSERT_TRUE(r.has_value()) << "still deriving";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(r->Status, 1);
    EXPECT_EQ(r->Error, kErrBackupCanceled.name);
    EXPECT_EQ(derivations() - derived, 1u);
  }
  EXPECT_FALSE(fs::exists(tree_));
  EXPECT_TRUE(sentinel_->unchanged());
}

}  // namespace
}  // namespace tobrin::services::backup
