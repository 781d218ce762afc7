// The backup client against the simulated device: whole conversations of
// backup, partial backup, restore, unpack, listing, information and password
// change, checked by the simulator's verdict and by independent readers
// (Python plistlib and hashlib).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "base/file_util.h"
#include "device/backup/backup_client.h"
#include "device/backup/backup_words.h"
#include "device/backup/debug_log.h"
#include "device/backup/testing/backup_test_util.h"
#include "device/services/afc_client.h"
#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::backup {
namespace {

using namespace testing;
namespace fs = std::filesystem;
namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

SimFile file(std::string device_name, std::string host_name, std::uint64_t size, std::uint64_t seed) {
  SimFile f;
  f.device_name = std::move(device_name);
  f.host_name = std::move(host_name);
  f.size = size;
  f.seed = seed;
  f.chunk = 4096;
  return f;
}

Step upload(std::vector<SimFile> files, double progress = 0) {
  Step s;
  s.kind = StepKind::kUpload;
  s.files = std::move(files);
  s.progress = progress;
  return s;
}


// Keys in sorted order (the wire form sorts them).
std::vector<std::string> keys(const Dictionary& d) {
  auto k = d.keys();
  std::sort(k.begin(), k.end());
  return k;
}

TEST(BackupSim, FullBackupWithEveryHostRequest) {
  BackupSimFixture t;
  const std::string u = t.udid();
  SimFile a = file("HomeDomain-Library/a.db", u + "/ab/ab01", 10000, 1);
  SimFile b = file("MediaDomain-Media/b.jpg", u + "/cd/cd02", 70000, 2);
  SimFile empty = file("HomeDomain-empty", u + "/ef/ef03", 0, 3);
  SimFile manifest = file("HomeDomain-Manifest", u + "/Manifest.db", 5000, 4);
  SimFile moved = file("HomeDomain-tmp", u + "/tmp/staged", 3000, 5);
  std::vector<Step> steps;
  Step mk;
  mk.kind = StepKind::kCreateDirectory;
  mk.path = u + "/ab";
  steps.push_back(mk);
  steps.push_back(upload({a, b, empty, manifest, moved}, 25));
  Step mv;
  mv.kind = StepKind::kMove;
  mv.moves = {{u + "/tmp/staged", u + "/gh/gh04"}};
  mv.progress = 60;
  steps.push_back(mv);
  Step cp;
  cp.kind = StepKind::kCopy;
  cp.path = u + "/ab/ab01";
  cp.path2 = u + "/ij/ij05";
  steps.push_back(cp);
  Step rm;
  rm.kind = StepKind::kRemove;
  rm.paths = {u + "/tmp", u + "/never-there"};
  steps.push_back(rm);
  Step ls;
  ls.kind = StepKind::kList;
  ls.path = u;
  ls.expect_names = std::vector<std::string>{"Info.plist", "Manifest.db", "Manifest.plist", "Status.plist",
                                             "ab", "cd", "ef", "gh", "ij"};
  steps.push_back(ls);
  Step space;
  space.kind = StepKind::kFreeSpace;
  steps.push_back(space);
  Step purge;
  purge.kind = StepKind::kPurge;
  steps.push_back(purge);
  Step unknown;
  unknown.kind = StepKind::kUnknown;
  steps.push_back(unknown);
  steps.push_back(final_step());
  t.script("Backup", steps);

  auto client = t.open();
  std::vector<double> progress;
  auto r = client->backup(true, [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(r) << r.error().text();
  client->close();
  EXPECT_EQ(t.sim().failures(), std::vector<std::string>{});
  EXPECT_EQ(progress, (std::vector<double>{25, 60}));

  // The request itself: exactly two entries.
  auto requests = t.sim().requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(keys(requests[0]), (std::vector<std::string>{"MessageName", "SupportedProtocolVersions"}));
  EXPECT_EQ(keys(requests[1]), (std::vector<std::string>{"MessageName", "TargetIdentifier"}));
  EXPECT_EQ(requests[1].find("TargetIdentifier")->as<plist::String>().value, u);

  fs::path f = t.folder();
  EXPECT_TRUE(hashlib_agrees(t.root, {{(f / "ab/ab01").string(), devsim::backup::sim_file_sha256(a)},
                                      {(f / "cd/cd02").string(), devsim::backup::sim_file_sha256(b)},
                                      {(f / "ef/ef03").string(), devsim::backup::sim_file_sha256(empty)},
                                      {(f / "Manifest.db").string(), devsim::backup::sim_file_sha256(manifest)},
                                      {(f / "gh/gh04").string(), devsim::backup::sim_file_sha256(moved)},
                                      {(f / "ij/ij05").string(), devsim::backup::sim_file_sha256(a)}}));
  EXPECT_EQ(fs::file_size(f / "ef/ef03"), 0u);
  EXPECT_FALSE(fs::exists(f / "tmp"));
  EXPECT_EQ(leftover_temporaries(f), 0u);

  // The three lists, read back by plistlib.
  EXPECT_TRUE(python_accepts(
      (f / "Info.plist").string(),
      "import plistlib,sys,re,datetime\n"
      "raw=open(sys.argv[1],'rb').read(); assert raw.startswith(b'<?xml')\n"
      "d=plistlib.loads(raw)\n"
      "keys=['Target Type','Target Identifier','Unique Identifier','Serial Number','Device Name','Display Name',"
      "'Product Type','Product Version','Build Version','iTunes Version','GUID','Last Backup Date','Applications',"
      "'Installed Applications','iTunes Files','iTunes Settings']\n"
      "assert sorted(d)==sorted(keys), sorted(d)\n"
      "assert d['Target Type']=='Device' and d['Target Identifier']=='" + u + "'\n"
      "assert d['Unique Identifier']=='" + u + "'.upper() and d['iTunes Version']=='10.0.1'\n"
      "assert d['Device Name']=='Test iPhone'==d['Display Name'] and d['Product Type']=='iPhone15,2'\n"
      "assert d['Serial Number']=='F2LXK0ABCDEF' and d['Build Version']=='21F90' and d['Product Version']=='17.5.1'\n"
      "assert re.fullmatch('[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}', d['GUID'])\n"
      "assert isinstance(d['Last Backup Date'], datetime.datetime)\n"
      "assert isinstance(d['Applications'], dict) and isinstance(d['Installed Applications'], list)\n"
      "assert isinstance(d['iTunes Files'], dict) and d['iTunes Settings']=={}\n"));
  EXPECT_TRUE(python_accepts(
      (f / "Status.plist").string(),
      "import plistlib,sys,re,datetime\n"
      "raw=open(sys.argv[1],'rb').read(); assert raw.startswith(b'bplist00')\n"
      "d=plistlib.loads(raw)\n"
      "assert sorted(d)==sorted(['BackupState','Date','IsFullBackup','Version','SnapshotState','UUID']), d\n"
      "assert d['BackupState']=='new' and d['IsFullBackup'] is True and d['Version']=='3.3'\n"
      "assert d['SnapshotState']!='finished' and isinstance(d['Date'], datetime.datetime)\n"
      "assert re.fullmatch('[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}', d['UUID'])\n"));
  EXPECT_TRUE(python_accepts((f / "Manifest.plist").string(),
                             "import plistlib,sys\n"
                             "raw=open(sys.argv[1],'rb').read(); assert raw.startswith(b'bplist00')\n"
                             "assert plistlib.loads(raw)=={}\n"));
  // The sync lock: three notices on the way in, the release notice on the way out.
  EXPECT_EQ(t.services().notification_proxy.posts(),
            (std::vector<std::string>{std::string(w::kSyncWillStart), std::string(w::kSyncLockRequest),
                                      std::string(w::kSyncDidStart), std::string(w::kSyncDidFinish)}));
}

TEST(BackupSim, InfoListFromTheDeviceAndAnExistingOneKept) {
  BackupSimFixture t;
  auto& afc = t.services().afc;
  afc.add_file("/iTunes_Control/iTunes/iTunesPrefs", Bytes{1, 2, 3});
  afc.add_file("/iTunes_Control/iTunes/VoiceMemos.plist", Bytes{9});
  t.script("Backup", {final_step()});
  {
    auto client = t.open();
    ASSERT_TRUE(client->backup(false, nullptr));
  }
  fs::path info = t.folder() / "Info.plist";
  EXPECT_TRUE(python_accepts(info.string(),
                             "import plistlib,sys\n"
                             "d=plistlib.load(open(sys.argv[1],'rb'))\n"
                             "assert d['iTunes Files']=={'iTunesPrefs': bytes([1,2,3]), 'VoiceMemos.plist': bytes([9])}, d\n"
                             "apps=d['Installed Applications']; assert len(apps)>0 and all(isinstance(a,str) for a in apps)\n"
                             "assert set(d['Applications'])<=set(apps)\n"));
  EXPECT_TRUE(python_accepts((t.folder() / "Status.plist").string(),
                             "import plistlib,sys\nassert plistlib.load(open(sys.argv[1],'rb'))['IsFullBackup'] is False\n"));
  // A second backup keeps the info list (even when full) and, when not full, the status list.
  std::ofstream(info, std::ios::trunc) << "kept";
  std::ofstream(t.folder() / "Status.plist", std::ios::trunc) << "status kept";
  std::ofstream(t.folder() / "Manifest.plist", std::ios::trunc) << "manifest kept";
  {
    auto client = t.open();
    ASSERT_TRUE(client->backup(false, nullptr));
  }
  EXPECT_EQ(read_file(info).value(), "kept");
  EXPECT_EQ(read_file(t.folder() / "Status.plist").value(), "status kept");
  EXPECT_EQ(read_file(t.folder() / "Manifest.plist").value(), "manifest kept");
  {
    auto client = t.open();
    ASSERT_TRUE(client->backup(true, nullptr));
  }
  EXPECT_EQ(read_file(info).value(), "kept");
  EXPECT_NE(read_file(t.folder() / "Status.plist").value(), "status kept");
  EXPECT_NE(read_file(t.folder() / "Manifest.plist").value(), "manifest kept");
}

TEST(BackupSim, PartialBackupWithAFilterAcceptsTheFinalCode205) {
  BackupSimFixture t;
  const std::string u = t.udid();
  SimFile kept = file("AppDomain-com.x.app-Documents/n.txt", u + "/11/1111", 5000, 11);
  SimFile dropped = file("HomeDomain-Library/big.db", u + "/22/2222", 90000, 12);
  SimFile manifest = file("Manifest", u + "/Manifest.db", 3000, 13);
  Step mv;
  mv.kind = StepKind::kMove;
  mv.moves = {{u + "/22/2222", u + "/33/3333"}};  // never written: skipped
  Step cp;
  cp.kind = StepKind::kCopy;
  cp.path = u + "/22/2222";
  cp.path2 = u + "/44/4444";
  t.script("Backup", {upload({kept, dropped, manifest}), mv, cp, final_step(205, "partial")});
  auto client = t.open();
  client->set_upload_filter({"AppDomain-com.x.app"});
  auto r = client->backup(true, nullptr);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(t.sim().failures(), std::vector<std::string>{});
  fs::path f = t.folder();
  EXPECT_TRUE(hashlib_agrees(t.root, {{(f / "11/1111").string(), devsim::backup::sim_file_sha256(kept)},
                                      {(f / "Manifest.db").string(), devsim::backup::sim_file_sha256(manifest)}}));
  EXPECT_FALSE(fs::exists(f / "22"));
  EXPECT_FALSE(fs::exists(f / "33"));
  EXPECT_FALSE(fs::exists(f / "44"));
}

TEST(BackupSim, DeviceErrorChunksKeepWhatArrived) {
  BackupSimFixture t;
  const std::string u = t.udid();
  SimFile six = file("HomeDomain-a", u + "/aa/a6", 20000, 21);
  six.error_after = 8192;
  six.error_code = 6;
  SimFile eleven = file("HomeDomain-b", u + "/bb/b11", 20000, 22);
  eleven.error_after = 4096;
  eleven.error_code = 11;
  SimFile after = file("HomeDomain-c", u + "/cc/c0", 1234, 23);
  t.script("Backup", {upload({six, eleven, after}), final_step()});
  auto client = t.open();
  ASSERT_TRUE(client->backup(true, nullptr));
  EXPECT_EQ(t.sim().failures(), std::vector<std::string>{});
  fs::path f = t.folder();
  EXPECT_EQ(fs::file_size(f / "aa/a6"), 8192u);
  EXPECT_EQ(fs::file_size(f / "bb/b11"), 4096u);
  EXPECT_TRUE(hashlib_agrees(t.root, {{(f / "aa/a6").string(), devsim::backup::sim_file_sha256(six)},
                                      {(f / "bb/b11").string(), devsim::backup::sim_file_sha256(eleven)},
                                      {(f / "cc/c0").string(), devsim::backup::sim_file_sha256(after)}}));
}

TEST(BackupSim, UnknownChunkCodeEndsTheBackupAndLeavesNoTemporary) {
  BackupSimFixture t;
  const std::string u = t.udid();
  std::ofstream(t.root.file("keep"));  // root exists
  Step bad;
  bad.kind = StepKind::kBadChunk;
  bad.chunk_code = 7;
  bad.files = {file("HomeDomain-x", u + "/xx/x7", 10, 31)};
  t.script("Backup", {bad});
  auto client = t.open();
  auto r = client->backup(true, nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("unknown chunk code 7"), std::string::npos) << r.error().text();
  client->close();
  EXPECT_FALSE(fs::exists(t.folder() / "xx/x7"));
  EXPECT_EQ(leftover_temporaries(t.folder()), 0u);
  // The lock was released all the same.
  EXPECT_EQ(t.services().notification_proxy.posts().back(), w::kSyncDidFinish);
}

TEST(BackupSim, DeviceErrorCodeEndsTheBackupWithCodeAndDescription) {
  BackupSimFixture t;
  t.script("Backup", {final_step(207, "Incorrect password")});
  auto client = t.open();
  auto r = client->backup(true, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "device link: device error MBErrorDomain_207: Incorrect password");
}

void write_manifest(const fs::path& folder, std::optional<Value> encrypted) {
  Dictionary d;
  if (encrypted) d.add("IsEncrypted", *encrypted);
  d.add("Version", plist::make_string("10.0"));
  fs::create_directories(folder);
  MUST(write_file_atomic(folder / "Manifest.plist", MUST(plist::encode(Value(d), {}))));
}

TEST(BackupSim, RestoreSendsFilesAndReportsTheMissingOne) {
  BackupSimFixture t;
  const std::string u = t.udid();
  write_manifest(t.folder(), plist::make_bool(false));
  SimFile one = file("", u + "/ab/ab01", 3 * 1048576 + 17, 41);
  Bytes bytes = devsim::backup::sim_file_bytes(one);
  fs::create_directories(t.folder() / "ab");
  std::ofstream(t.folder() / "ab/ab01", std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Step dl;
  dl.kind = StepKind::kDownload;
  dl.paths = {u + "/ab/ab01", u + "/zz/missing", u + "/Manifest.plist"};
  dl.expect_files = {{u + "/ab/ab01", devsim::backup::sim_file_sha256(one)}, {u + "/zz/missing", std::nullopt}};
  dl.progress = 50;
  t.script("Restore", {dl, final_step()});
  auto client = t.open();
  std::vector<double> progress;
  auto r = client->restore(true, true, false, false, false, "ignored", [&](double p) { progress.push_back(p); });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(t.sim().failures(), std::vector<std::string>{});
  EXPECT_EQ(progress, std::vector<double>{50});
  auto req = t.sim().requests().at(1);
  EXPECT_EQ(keys(req), (std::vector<std::string>{"MessageName", "Options", "SourceIdentifier", "TargetIdentifier"}));
  EXPECT_EQ(req.find("SourceIdentifier")->as<plist::String>().value, u);
  const auto& options = req.find("Options")->as<Dictionary>();
  // Not encrypted: the given password is not sent.
  EXPECT_EQ(options.find("Password"), nullptr);
  EXPECT_EQ(options.size(), 3u);
}

TEST(BackupSim, RestoreOfAnEncryptedBackup) {
  struct Case {
    std::optional<Value> flag;
    std::string password;
    bool sends_password;
    bool refused;
  };
  std::vector<Case> cases = {
      {plist::make_bool(true), "secret", true, false},
      {plist::make_bool(true), "", false, true},
      {plist::make_string("true"), "secret", false, false},  // a text flag counts as not encrypted
      {std::nullopt, "secret", false, false},
  };
  for (const auto& c : cases) {
    BackupSimFixture t;
    write_manifest(t.folder(), c.flag);
    t.script("Restore", {final_step()});
    auto client = t.open();
    auto r = client->restore(true, true, false, false, false, c.password, nullptr);
    client->close();
    t.fx.quiesce();
    if (c.refused) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(kErrPasswordMissing));
      EXPECT_EQ(t.sim().requests().size(), 1u);  // only the hello
      EXPECT_EQ(t.services().notification_proxy.posts().back(), w::kSyncDidFinish);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    auto requests = t.sim().requests();
    const auto& options = requests.at(1).find("Options")->as<Dictionary>();
    const Value* pw = options.find("Password");
    EXPECT_EQ(pw != nullptr, c.sends_password);
    if (pw != nullptr) {
      EXPECT_EQ(pw->as<plist::String>().value, "secret");
    }
  }
}

TEST(BackupSim, RestoreWithoutAManifestFailsBeforeTheLock) {
  BackupSimFixture t;
  auto client = t.open();
  auto r = client->restore(true, true, false, false, false, "", nullptr);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("restore: read"), std::string::npos);
  EXPECT_TRUE(t.services().notification_proxy.posts().empty());
}

TEST(RestoreOptions, BothWays) {
  auto a = build_restore_options(true, true, false, false, false);
  EXPECT_EQ(keys(a), (std::vector<std::string>{"RestoreDontCopyBackup", "RestoreShouldReboot", "RestoreSystemFiles"}));
  EXPECT_TRUE(a.find("RestoreShouldReboot")->as<plist::Boolean>().value);
  EXPECT_TRUE(a.find("RestoreDontCopyBackup")->as<plist::Boolean>().value);
  EXPECT_FALSE(a.find("RestoreSystemFiles")->as<plist::Boolean>().value);
  auto b = build_restore_options(false, false, true, true, true);
  EXPECT_EQ(keys(b), (std::vector<std::string>{"RemoveItemsNotRestored", "RestorePreserveSettings", "RestoreShouldReboot",
                                         "RestoreSystemFiles"}));
  EXPECT_FALSE(b.find("RestoreShouldReboot")->as<plist::Boolean>().value);
  EXPECT_FALSE(b.find("RestorePreserveSettings")->as<plist::Boolean>().value);
  EXPECT_TRUE(b.find("RestoreSystemFiles")->as<plist::Boolean>().value);
  EXPECT_TRUE(b.find("RemoveItemsNotRestored")->as<plist::Boolean>().value);
}

TEST(BackupSim, ListInfoUnbackAndChangePassword) {
  BackupSimFixture t;
  devsim::backup::BackupSimConfig c;
  Step list_final = final_step();
  list_final.content = plist::make_string("the listing");
  Step info_final = final_step();
  info_final.content = Value(Dictionary{});
  Step unback_upload = upload({file("HomeDomain-x", t.udid() + "_unback/HomeDomain/x", 10, 51)}, 30);
  c.scripts["List"] = {list_final};
  c.scripts["Info"] = {info_final};
  c.scripts["Unback"] = {unback_upload, final_step()};
  c.scripts["ChangePassword"] = {final_step()};
  t.sim().configure(c);
  auto client = t.open();
  EXPECT_EQ(client->list().value(), "the listing");
  EXPECT_EQ(client->info().value(), "");
  std::vector<double> progress;
  ASSERT_TRUE(client->unback("", "", [&](double p) { progress.push_back(p); }));
  ASSERT_TRUE(client->unback("pw", "", nullptr));
  ASSERT_TRUE(client->change_password("", "new"));
  ASSERT_TRUE(client->change_password("old", ""));
  ASSERT_TRUE(client->change_password("old", "new"));
  EXPECT_EQ(progress, std::vector<double>{30});
  auto reqs = t.sim().requests();
  ASSERT_EQ(reqs.size(), 8u);
  EXPECT_EQ(keys(reqs[1]), (std::vector<std::string>{"MessageName", "TargetIdentifier"}));
  EXPECT_EQ(keys(reqs[3]), (std::vector<std::string>{"MessageName", "TargetIdentifier"}));
  EXPECT_EQ(keys(reqs[4]), (std::vector<std::string>{"MessageName", "Password", "TargetIdentifier"}));
  EXPECT_EQ(keys(reqs[5]), (std::vector<std::string>{"MessageName", "NewPassword", "TargetIdentifier"}));
  EXPECT_EQ(keys(reqs[6]), (std::vector<std::string>{"MessageName", "OldPassword", "TargetIdentifier"}));
  EXPECT_EQ(keys(reqs[7]), (std::vector<std::string>{"MessageName", "NewPassword", "OldPassword", "TargetIdentifier"}));
  EXPECT_EQ(reqs[7].find("MessageName")->as<plist::String>().value, "ChangePassword");
  EXPECT_EQ(t.sim().failures(), std::vector<std::string>{});
}

TEST(BackupSim, HelloRefusedAndContextEndedDuringTheHandshake) {
  BackupSimFixture t;
  t.script("Backup", {final_step()}, 5);
  auto r = BackupClient::open(soon(), t.device, t.root.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "backup hello: refused by the device with code 5");
  // A context already ended: the handshake fails at once with the connection's error.
  CancelScope scope{Context()};
  scope.cancel();
  auto c = BackupClient::open(scope.context(), t.device, t.root.path());
  EXPECT_FALSE(c);
}

TEST(BackupSim, BusyLockIsRetriedFiftyTimesThenBusy) {
  BackupSimFixture t;
  t.script("Backup", {final_step()});
  auto client = t.open();
  // Another program holds the lock.
  auto holder = MUST(services::AfcClient::open(soon(), t.device.get()));
  auto held = MUST(holder->open(soon(), w::kSyncLockFile, w::kLockFileOpenMode));
  ASSERT_TRUE(held.lock(soon(), w::kLockExclusiveNoWait));
  int before = t.services().afc.lock_requests.load();
  auto r = client->backup(true, nullptr);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrSyncLockBusy));
  EXPECT_NE(r.error().text().find("backup service is busy"), std::string::npos);
  EXPECT_EQ(t.services().afc.lock_requests.load() - before, 50);
  EXPECT_EQ(t.services().notification_proxy.posts(),
            (std::vector<std::string>{std::string(w::kSyncWillStart), std::string(w::kSyncLockRequest)}));
  EXPECT_TRUE(fs::exists(t.folder() / "Info.plist"));  // written before the lock, kept
  EXPECT_EQ(t.sim().requests().size(), 1u);            // the backup request was never sent
  holder->close();
}

TEST(BackupSim, CancelDuringTheLockWaitReturnsTheContextError) {
  BackupSimFixture t;
  t.services().afc.add_file(w::kSyncLockFile, {});
  auto holder = MUST(services::AfcClient::open(soon(), t.device.get()));
  auto held = MUST(holder->open(soon(), w::kSyncLockFile, w::kLockFileOpenMode));
  ASSERT_TRUE(held.lock(soon(), w::kLockExclusiveNoWait));
  CancelScope scope{Context()};
  int before = t.services().afc.lock_requests.load();
  std::thread canceller([&] {
    // One refused attempt, then the (hour-long) wait that the cancel must end.
    while (t.services().afc.lock_requests.load() <= before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scope.cancel();
  });
  auto r = BackupSyncLock::acquire(scope.context(), *t.device, {50, std::chrono::hours(1)});
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "operation cancelled");
  holder->close();
}

TEST(BackupSim, CancelMidTransferEndsWithTheCancellationAndNoTemporary) {
  BackupSimFixture t;
  SimFile big = file("HomeDomain-big", t.udid() + "/bb/big", 1 << 20, 61);
  big.stall_after = 65536;
  t.script("Backup", {upload({big}), final_step()});
  CancelScope scope{Context()};
  auto client = t.open(scope.context());
  std::thread canceller([&] {
    while (t.sim().bytes_sent() < 65536) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scope.cancel();
  });
  auto r = client->backup(true, nullptr);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "backup operation ended: operation cancelled");
  EXPECT_TRUE(r.error().is_cancelled());
  client->close();
  client->close();  // twice: harmless
  EXPECT_FALSE(fs::exists(t.folder() / "bb/big"));
  EXPECT_EQ(leftover_temporaries(t.folder()), 0u);
}

TEST(BackupSim, HelloGoldenBytes) {
  LinkPair p;
  std::thread device([&] {
    p.send(list({str(w::kVersionExchange), plist::make_int(300), plist::make_int(0)}));
    (void)read_body(*p.device);
    p.send(list({str(w::kDeviceReady)}));
    Bytes hello = read_body(*p.device);
    EXPECT_EQ(std::string(hello.begin(), hello.end()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"><plist version=\"1.0\">\n"
              "\t<array>\n"
              "\t\t<string>DLMessageProcessMessage</string>\n"
              "\t\t<dict>\n"
              "\t\t\t<key>MessageName</key>\n"
              "\t\t\t<string>Hello</string>\n"
              "\t\t\t<key>SupportedProtocolVersions</key>\n"
              "\t\t\t<array>\n"
              "\t\t\t\t<real>2</real>\n"
              "\t\t\t\t<real>2.1</real>\n"
              "\t\t\t</array>\n"
              "\t\t</dict>\n"
              "\t</array>\n"
              "</plist>");
    std::string file = p.dir.file("hello.plist");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(hello.data()), hello.size());
    EXPECT_TRUE(python_accepts(file, "import plistlib,sys; v=plistlib.load(open(sys.argv[1],'rb')); "
                                     "sys.exit(v != ['DLMessageProcessMessage', "
                                     "{'MessageName': 'Hello', 'SupportedProtocolVersions': [2.0, 2.1]}])"));
    Dictionary reply;
    reply.add("ErrorCode", plist::make_real(3.0));  // not an integer: counts as 0
    p.send(list({str(w::kProcessMessage), Value(reply)}));
  });
  auto dev = std::make_shared<Device>();
  dev->udid = "00008110-000A1C2E3F40801E";
  auto c = BackupClient::open_on(soon(), dev, std::move(p.link));
  device.join();
  EXPECT_TRUE(c) << c.error().text();
}

TEST(BackupClientHello, MalformedReplies) {
  struct Case {
    Value reply;
    const ErrorId* id;
  };
  std::vector<Case> cases = {
      {list({str(w::kProcessMessage)}), &kErrHelloMalformed},
      {list({str(w::kProcessMessage), str("x")}), &kErrHelloNotDictionary},
  };
  for (const auto& c : cases) {
    LinkPair p;
    p.send(list({str(w::kVersionExchange), plist::make_int(300), plist::make_int(0)}));
    p.send(list({str(w::kDeviceReady)}));
    p.send(c.reply);
    auto dev = std::make_shared<Device>();
    dev->udid = "x";
    auto r = BackupClient::open_on(soon(), dev, std::move(p.link));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(*c.id)) << r.error().text();
  }
}

TEST(BackupDebugLog, TargetsAndNoPasswords) {
  test_util::TempDir dir;
  EXPECT_EQ(open_backup_debug_log_from("  TRUE  "), DebugLogTarget::kStderr);
  EXPECT_EQ(open_backup_debug_log_from("Stderr"), DebugLogTarget::kStderr);
  EXPECT_EQ(open_backup_debug_log_from("1"), DebugLogTarget::kStderr);
  EXPECT_EQ(open_backup_debug_log_from(dir.file("no/such/folder/log")), DebugLogTarget::kStderr);
  EXPECT_EQ(open_backup_debug_log_from("   "), DebugLogTarget::kOff);
  EXPECT_FALSE(backup_debug_log_on());
  std::string log = dir.file("backup.log");
  ASSERT_EQ(open_backup_debug_log_from(" " + log + " "), DebugLogTarget::kFile);
  {
    BackupSimFixture t;
    write_manifest(t.folder(), plist::make_bool(true));
    t.script("Restore", {final_step()});
    {
      auto client = t.open();
      ASSERT_TRUE(client->restore(true, true, false, false, false, "s3cr3t-pw", nullptr));
      ASSERT_TRUE(client->change_password("0ld-pw", "n3w-pw"));
    }
  }
  (void)open_backup_debug_log_from("");
  std::string text = read_file(log).value();
  EXPECT_NE(text.find("backup: dial"), std::string::npos);
  EXPECT_NE(text.find("sync lock"), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t-pw"), std::string::npos);
  EXPECT_EQ(text.find("0ld-pw"), std::string::npos);
  EXPECT_EQ(text.find("n3w-pw"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

}  // namespace
}  // namespace tobrin::device::backup
