// RestoreBackupRecord against the simulated device: every check in its
// order on an edited record, the Find My flag, a restore that reads every
// file byte for byte with its options and password, a dropped connection,
// cancellation, the record lock, and records that keep their bytes, inodes
// and times whatever the device does to the staging copy.
#include "services/device_backup/restore.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "base/file_util.h"
#include "base/strings.h"
#include "i18n/message_format.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"
#include "services/backup/backup_messages.h"
#include "services/backup/record_files.h"
#include "services/backup/records.h"
#include "services/backup/testing/service_sim_fixture.h"
#include "testing/devsim/backup/sim_tree.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;
namespace {

namespace fs = std::filesystem;
namespace m = messages;
namespace dsb = devsim::backup;
namespace bw = device::backup::words;

Bytes encode_xml(plist::Dictionary d) {
  return MUST(plist::encode(plist::Value(std::move(d)), plist::EncodeOptions{plist::Format::kXml}));
}

// What stat says of a file that must not change.
struct Seen {
  Bytes bytes;
  // A file swapped for a new one with equal bytes still differs here.
  ino_t ino;
  // Catches a rewrite in place that leaves both the bytes and the inode as they were.
  struct timespec mtime;
};

// Every test starts with a selected simulated device and one complete, unencrypted record of that
// device. A test then spoils the record, sets a device value or scripts the device's answers, and
// looks at the result, the requests the device saw and what is left on disk.
class Restore : public testing::SelectedDeviceSim {
 protected:
  void SetUp() override {
    SelectedDeviceSim::SetUp();
    select();
    // With the value absent the Find My flag reads as unknown, which a restore lets pass; a test
    // that wants the refusal sets it.
    device().remove_value("com.apple.fmip", "IsAssociated");
    // The parent folder must be the device's udid, because the restore takes the record's owner
    // from that name.
    record_ = backup_root() / udid() / "2024-05-01_10-20-30";
    write_record(record_, tree_);
  }

  // The record's contents carry this device's udid wherever rec lies, so a test can make only the
  // folder name differ.
  void write_record(const fs::path& rec, const dsb::SimTree& tree) { testing::write_sim_record(rec, tree, udid()); }
  // Builds a fresh configuration each time, so the steps given here are the only ones in it.
  void script(std::vector<dsb::Step> steps) {
    dsb::BackupSimConfig c;
    c.scripts["Restore"] = std::move(steps);
    backup_sim().configure(std::move(c));
  }
  // Maps each regular file's full path to its state. Directories are skipped, so their own times
  // are not compared.
  std::map<fs::path, Seen> snapshot(const fs::path& rec) {
    std::map<fs::path, Seen> out;
    for (const auto& e : fs::recursive_directory_iterator(rec)) {
      if (!e.is_regular_file()) continue;
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      out[e.path()] = {MUST(read_file_if_exists(e.path())).value(), st.st_ino, st.st_mtim};
    }
    return out;
  }
  void expect_unchanged(const std::map<fs::path, Seen>& before) {
    auto after = snapshot(record_);
    // Equal counts here and the at() below, which throws on a missing path, together prove that
    // the set of files is the same: a renamed file fails even though the count holds.
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [p, s] : before) {
      const Seen& a = after.at(p);
      EXPECT_EQ(a.bytes, s.bytes) << p;
      EXPECT_EQ(a.ino, s.ino) << p;
      EXPECT_EQ(a.mtime.tv_sec, s.mtime.tv_sec) << p;
      EXPECT_EQ(a.mtime.tv_nsec, s.mtime.tv_nsec) << p;
    }
  }
  // Picks the Restore messages out of everything the device received. An empty result proves that
  // the device was never asked to restore, and the threaded tests poll it to learn that a restore
  // is under way.
  std::vector<plist::Dictionary> restore_requests() {
    std::vector<plist::Dictionary> out;
    for (auto& r : backup_sim().requests()) {
      const auto* n = r.find(bw::kMessageName);
      if (n != nullptr && n->as<plist::String>().value == bw::kRestore) out.push_back(r);
    }
    return out;
  }
  std::string text(std::string_view key) { return i18n::localize(key); }
  // Builds the expected text the way the restore does: localize first, then fill in the record's
  // value and the device's value.
  std::string formatted(std::string_view key, std::string a, std::string b) {
    return i18n::format_message(i18n::localize(key), {std::move(a), std::move(b)});
  }
  bool staging_left() {
    fs::path s = record_;
    // The suffix is appended to the path's last name with no separator, so the staging directory
    // is a sibling of the record and snapshot() never walks into it.
    s += record_files::kStagingSuffix;
    return fs::exists(s);
  }

  dsb::SimTree tree_ = dsb::sample_tree();
  fs::path record_;
  BackupService service_;
};

// Breaks one thing at a time in an otherwise valid record and expects the matching refusal. An
// operation is already running before each call, and whether it ends up cancelled shows if the
// check came before or after the restore began its own.
TEST_F(Restore, ChecksInOrderEachWithItsMessage) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> edit;
    std::string password;
    // Left empty where only the failure itself is checked, not its wording.
    std::string want;
    bool device_asked;  // an operation was begun (a running backup would be cancelled)
  };
  auto put = [](std::string_view name, std::string text) {
    // The name is copied into a string, so the stored function owns all it needs when it runs
    // later in the loop.
    return [name = std::string(name), text](const fs::path& r) { MUST(write_file_atomic(r / name, text)); };
  };
  // Replaces the whole status list with one that holds only the snapshot state.
  auto status = [](std::string state) {
    return [state](const fs::path& r) {
      plist::Dictionary d;
      d.add(std::string(bw::status::kSnapshotState), plist::make_string(state));
      MUST(write_file_atomic(r / bw::kStatusPlist, ByteView(encode_xml(std::move(d)))));
    };
  };
  // The new list holds just these two values. The check of the record's owner goes by the folder
  // name, so the missing entries do not trip it.
  auto info = [](std::string type, std::string version) {
    return [type, version](const fs::path& r) {
      plist::Dictionary d;
      d.add(std::string(bw::info::kProductType), plist::make_string(type));
      d.add(std::string(bw::info::kProductVersion), plist::make_string(version));
      MUST(write_file_atomic(r / bw::kInfoPlist, ByteView(encode_xml(std::move(d)))));
    };
  };
  dsb::SimTree encrypted = tree_;
  encrypted.encrypted = true;
  const std::string dev = udid();
  // Listed in the order the restore checks them. In the last two only one value differs from the
  // device's iPhone14,2 and 16.5, so no other check can be the one that refuses. The FULL case
  // shows that the record type is matched with its letter case.
  std::vector<Case> cases = {
      {"manifest database missing", [](const fs::path& r) { fs::remove(r / bw::kManifestDb); }, "",
       text(m::kRestoreIncomplete), false},
      {"status list missing", [](const fs::path& r) { fs::remove(r / bw::kStatusPlist); }, "",
       text(m::kRestoreStatusUnreadable), false},
      {"status list not a list", put(bw::kStatusPlist, "<plist><dict><key>"), "", text(m::kRestoreStatusUnreadable),
       false},
      {"snapshot not finished", status("uploading"), "", text(m::kRestoreSnapshotNotFinished), false},
      {"snapshot state missing", status(""), "", text(m::kRestoreSnapshotNotFinished), false},
      {"partial record", [](const fs::path& r) { MUST(write_record_meta(r, {"partial", {"sms"}})); }, "",
       text(m::kRestorePartial), false},
      {"type unknown", put(record_files::kMetaFile, "{\"Type\":\"FULL\"}"), "", text(m::kRestoreTypeUnknown), false},
      {"manifest list unreadable", put(bw::kManifestPlist, "not a plist"), "", "", false},
      {"encrypted without password",
       [&](const fs::path& r) { MUST(write_file_atomic(r / bw::kManifestPlist, ByteView(dsb::manifest_plist_bytes(encrypted, dev)))); },
       "", text(m::kPasswordRequired), false},
      {"product type differs", info("iPad13,1", "16.5"), "",
       formatted(m::kRestoreProductTypeMismatch, "iPad13,1", "iPhone14,2"), true},
      {"version differs", info("iPhone14,2", "17.0"), "", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path rec = backup_root() / udid() / "check";
    // Every case reuses the same path, so what the previous edit left must go before a fresh
    // record is written.
    fs::remove_all(rec);
    write_record(rec, tree_);
    c.edit(rec);
    // Stands for a backup in progress: beginning another operation on the same service cancels
    // this one.
    BackupOperation running = service_.begin_backup_operation();
    auto r = RestoreBackupRecord(*access_, service_, rec.string(), c.password);
    EXPECT_EQ(r.Status, 1);
    if (!c.want.empty()) {
      // A plain refusal carries the same text in Error and Data; only an interrupted restore makes
      // them differ.
      EXPECT_EQ(r.Error, c.want);
      EXPECT_EQ(r.Data, c.want);
    }
    EXPECT_EQ(running.context().cancelled(), c.device_asked);
    EXPECT_TRUE(restore_requests().empty());
  }
  // The version text repeats the record's version.
  fs::path rec = backup_root() / udid() / "check";
  fs::remove_all(rec);
  write_record(rec, tree_);
  info("iPhone14,2", "17.0")(rec);
  auto v = RestoreBackupRecord(*access_, service_, rec.string(), "");
  EXPECT_EQ(v.Error, i18n::format_message(i18n::localize(m::kRestoreVersionMismatch), {"17.0", "16.5"}));
  // Pins the order of the two versions in the wording: 17.0 from the record is the one to go back
  // to, not the device's 16.5.
  EXPECT_NE(v.Error.find("Put the device back on iOS 17.0 before restoring"), std::string::npos) << v.Error;
  EXPECT_EQ(RestoreBackupRecord(*access_, service_, "", "").Error, text(m::kRestorePathEmpty));
}

// Both records have the same contents for this device, so only the name of the folder above them
// decides: a foreign udid is refused, a lower-cased one passes.
TEST_F(Restore, ARecordOfAnotherDeviceIsRefused) {
  fs::path other = backup_root() / "00008110-0000FFFF00000000" / "2024-05-01_10-20-30";
  write_record(other, tree_);
  auto r = RestoreBackupRecord(*access_, service_, other.string(), "");
  EXPECT_EQ(r.Error, formatted(m::kRestoreSerialMismatch, "00008110-0000FFFF00000000", udid()));
  // The same device in another letter case passes.
  fs::path ok = backup_root() / ascii_lower(udid()) / "r";
  write_record(ok, tree_);
  script(dsb::restore_script(tree_, udid()));
  auto pass = RestoreBackupRecord(*access_, service_, ok.string(), "");
  EXPECT_EQ(pass.Status, 0) << pass.Error;
}

// Uses one record for both calls, so the flag alone accounts for the refusal and then the success.
TEST_F(Restore, FindMyOnRefusesAndAnUnknownFlagPasses) {
  device().set_value("com.apple.fmip", "IsAssociated", plist::make_bool(true));
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Error, text(m::kRestoreFindMyOn));
  EXPECT_TRUE(restore_requests().empty());
  device().remove_value("com.apple.fmip", "IsAssociated");
  script(dsb::restore_script(tree_, udid()));
  EXPECT_EQ(RestoreBackupRecord(*access_, service_, record_.string(), "").Status, 0);
}

TEST_F(Restore, EveryFileReachesTheDeviceWithTheOptionsAndPassword) {
  dsb::SimTree encrypted = tree_;
  encrypted.encrypted = true;
  // Only the manifest list is swapped for an encrypted one; that is enough to make the restore
  // demand a password.
  MUST(write_file_atomic(record_ / bw::kManifestPlist, ByteView(dsb::manifest_plist_bytes(encrypted, udid()))));
  script(dsb::restore_script(encrypted, udid()));
  // Taken after the manifest was rewritten, or the test's own edit would count as a change to the
  // record.
  auto before = snapshot(record_);
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "pw 1");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Error, "");
  // The message after << is evaluated only when the expectation fails, so front() is never called
  // on an empty list.
  EXPECT_TRUE(backup_sim().failures().empty()) << backup_sim().failures().front();
  auto sent = restore_requests();
  ASSERT_EQ(sent.size(), 1u);
  const auto* options = sent[0].find(bw::kOptions);
  ASSERT_NE(options, nullptr);
  const auto& o = options->as<plist::Dictionary>();
  const auto* pw = o.find(bw::kPassword);
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->as<plist::String>().value, "pw 1");
  // Reboot and keep the settings (no entry), copy the backup (its "don't" entry
  // true), no system files, nothing removed.
  std::map<std::string, bool> flags;
  // Gathers just the boolean options, which leaves the password out. Comparing the whole map then
  // also fails on a flag that should not have been sent.
  for (std::size_t i = 0; i < o.size(); ++i)
    if (o.entries[i].value.is<plist::Boolean>()) flags[o.entries[i].key] = o.entries[i].value.as<plist::Boolean>().value;
  EXPECT_EQ(flags, (std::map<std::string, bool>{{std::string(bw::kRestoreShouldReboot), true},
                                                {std::string(bw::kRestoreDontCopyBackup), true},
                                                {std::string(bw::kRestoreSystemFiles), false}}));
  EXPECT_FALSE(staging_left());
  expect_unchanged(before);
  // Zero means that no operation holds the slot any more, so the restore gave it back.
  EXPECT_EQ(service_.active_operation_id(), 0u);
}

// Staged files share their inodes with the record, so a write that went through a staged name
// would change the record as well. The device rewrites files here, and the snapshots show whether
// anything came through.
TEST_F(Restore, ADeviceThatRewritesTheStagingCopyLeavesTheRecordAlone) {
  dsb::RestoreScriptOptions o;
  o.rewrite = true;
  script(dsb::restore_script(tree_, udid(), o));
  auto before = snapshot(record_);
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(backup_sim().failures().empty()) << backup_sim().failures().front();
  expect_unchanged(before);
  EXPECT_FALSE(staging_left());
}

TEST_F(Restore, ADropAtTheEndIsAnInterruptedRestoreWithTheRawError) {
  auto steps = dsb::restore_script(tree_, udid());
  // Only the last step is replaced, so the connection drops after the rest of the script has run.
  steps.back().kind = dsb::StepKind::kDrop;
  script(steps);
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, text(m::kRestoreInterrupted));
  // Error must be something other than the friendly text, which stays in Data.
  EXPECT_NE(r.Error, text(m::kRestoreInterrupted));
  EXPECT_FALSE(r.Error.empty());
  EXPECT_FALSE(staging_left());
}

TEST_F(Restore, TheDevicesCode205ReachesTheErrorTextAsANumberOfItsOwn) {
  // The page shows its own alert for 205, found in Error as a number standing alone.
  auto steps = dsb::restore_script(tree_, udid());
  steps.back().code = 205;
  steps.back().description = "restore could not finish";
  script(steps);
  auto before = snapshot(record_);
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  // The number must have no digit on either side: "code 205:" matches, "1205" does not.
  EXPECT_TRUE(std::regex_search(r.Error, std::regex("(^|[^0-9])205([^0-9]|$)"))) << r.Error;
  EXPECT_FALSE(staging_left());
  expect_unchanged(before);
}

TEST_F(Restore, ACancelledRestoreReportsTheCancellation) {
  dsb::Step hold;
  // The device stops at this step instead of finishing, so the restore is still waiting when the
  // cancellation comes.
  hold.kind = dsb::StepKind::kHold;
  auto steps = dsb::restore_script(tree_, udid());
  steps.back() = hold;
  script(steps);
  // Waits until the device has seen the request, then 100 ms more, so that the cancel meets a
  // restore in progress and not one still being checked. The jthread joins when the test's scope
  // ends, while the fixture is still alive.
  std::jthread canceller([&] {
    while (restore_requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)service_.CancelActiveBackup();
  });
  auto before = snapshot(record_);
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("backup operation was cancelled"), std::string::npos) << r.Error;
  EXPECT_FALSE(staging_left());
  expect_unchanged(before);
}

// The first restore is held at its last step with the record locked. The second begins its own
// operation, which cancels the first, and must then wait for the lock until the first has removed
// its staging copy, since both use the same path.
TEST_F(Restore, ASecondRestoreOfTheRecordWaitsForTheFirstToCleanUp) {
  dsb::Step hold;
  hold.kind = dsb::StepKind::kHold;
  auto first_steps = dsb::restore_script(tree_, udid());
  first_steps.back() = hold;
  script(first_steps);
  // Declared before the thread that writes it, so it outlives that thread.
  core::ApiResult first;
  std::jthread runner([&] { first = RestoreBackupRecord(*access_, service_, record_.string(), ""); });
  while (restore_requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Set only once the first request has arrived, so the first restore starts with the holding
  // script and the second gets a complete one.
  script(dsb::restore_script(tree_, udid()));
  auto before = snapshot(record_);
  auto second = RestoreBackupRecord(*access_, service_, record_.string(), "");
  // first may be read only after the join, because the other thread writes it.
  runner.join();
  EXPECT_NE(first.Error.find("backup operation was cancelled"), std::string::npos) << first.Error;
  EXPECT_EQ(second.Status, 0) << second.Error;
  EXPECT_TRUE(backup_sim().failures().empty()) << backup_sim().failures().front();
  EXPECT_FALSE(staging_left());
  expect_unchanged(before);
}

TEST_F(Restore, ARecordLockedByAnotherInstanceIsBusyAtOnce) {
  // A flock belongs to the open file description, so a lock taken through this separate descriptor
  // conflicts with the restore's own even within one process, just as one from another process
  // would.
  int fd = ::open(record_.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes the setup fail at once instead of hanging if the directory is already locked.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto start = Clock::now();
  auto r = RestoreBackupRecord(*access_, service_, record_.string(), "");
  // No operation of this service holds the lock, so there is nothing to wait for; the bound of
  // five seconds tells a prompt refusal from a wait.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  ::close(fd);
  EXPECT_EQ(r.Error, text(m::kServiceBusy));
  EXPECT_TRUE(restore_requests().empty());
}

}  // namespace
}  // namespace tobrin::services::device_backup
