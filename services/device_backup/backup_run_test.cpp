// BackupFromDevice end to end against the simulated device: a whole backup
// of a scenario tree checked by Python's sqlite3, hashlib and plistlib; the
// partial backup's filter as the device sees it; the three stop paths with
// and without a detached device; a device unplugged mid-transfer;
// cancellation and supersession.
#include "services/device_backup/backup_from_device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

#include "base/file_util.h"
#include "core/ui_context.h"
#include "device/backup/backup_words.h"
#include "services/backup/backup_messages.h"
#include "services/backup/record_files.h"
#include "services/backup/record_prepare.h"
#include "services/backup/testing/service_sim_fixture.h"
#include "core/testing/recording_ui.h"
#include "testing/devsim/backup/heartbeat_sim.h"
#include "testing/devsim/backup/sim_tree.h"
#include "testing/devsim/services/device_services.h"
#include "testing/test_util/python_db.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/sentinel_folder.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;
namespace {

namespace fs = std::filesystem;
namespace m = messages;
namespace dsb = devsim::backup;
using nlohmann::json;

// Checks a finished record against the scenario: every file row's id is the
// SHA-1 of "<domain>-<path>", its file at <2>/<id> has the expected SHA-256
// (or is absent when the expectation is null); the three lists decode.
constexpr const char* kRecordOracle = R"(
import hashlib, json, os, plistlib, sqlite3, sys
rec, want = sys.argv[1], json.load(open(sys.argv[2]))
rows = sqlite3.connect(os.path.join(rec, 'Manifest.db')).execute(
    'select fileID, domain, relativePath, flags from Files').fetchall()
seen = 0
for fid, dom, rel, flags in rows:
    assert fid == hashlib.sha1((dom + '-' + rel).encode()).hexdigest(), fid
    if flags != 1:
        continue
    p = os.path.join(rec, fid[:2], fid)
    if want[fid] is None:
        assert not os.path.exists(p), p
    else:
        assert hashlib.sha256(open(p, 'rb').read()).hexdigest() == want[fid], p
        seen += 1
st = plistlib.load(open(os.path.join(rec, 'Status.plist'), 'rb'))
assert st['SnapshotState'] == 'finished'
info = plistlib.load(open(os.path.join(rec, 'Info.plist'), 'rb'))
man = plistlib.load(open(os.path.join(rec, 'Manifest.plist'), 'rb'))
assert man['IsEncrypted'] is False
print(seen, info['Product Type'], info['Serial Number'] or '-')
)";

class BackupRun : public testing::SelectedDeviceSim {
 protected:
  void SetUp() override {
    SelectedDeviceSim::SetUp();
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
    BackupRunTiming t;
    t.heartbeat = HeartbeatTiming{3, std::chrono::milliseconds(10), std::chrono::seconds(5), std::chrono::seconds(5)};
    t.presence = PresenceTiming{3, std::chrono::milliseconds(5), std::chrono::seconds(3)};
    t.sync_lock = device::backup::SyncLockOptions{50, std::chrono::milliseconds(1)};
    timing_ = t;
    apply();
    select();
  }
  void TearDown() override {
    set_backup_run_timing_ForTesting(std::nullopt);
    core::reset_ui_context_ForTesting();
    SelectedDeviceSim::TearDown();
  }
  void apply() { set_backup_run_timing_ForTesting(timing_); }
  void script(std::vector<dsb::Step> steps) {
    dsb::BackupSimConfig c;
    c.scripts["Backup"] = std::move(steps);
    backup_sim().configure(std::move(c));
  }
  dsb::HeartbeatSim& heartbeat() { return device().extension<dsb::HeartbeatSim>(); }
  fs::path device_folder() { return backup_root() / udid(); }
  // An earlier record of the device holding one file, which a run must leave as it is.
  fs::path earlier_record(const std::string& file, std::string_view text) {
    fs::path older = device_folder() / "2020-01-01_00-00-00";
    fs::create_directories(older);
    MUST(write_file_atomic(older / file, text));
    return older;
  }
  std::vector<std::string> device_folder_names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(device_folder(), ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The oracle's line for a record, given each file's expected bytes (nullopt: dropped).
  std::string oracle(const fs::path& record, const std::map<std::string, std::optional<std::string>>& want) {
    json j = json::object();
    for (const auto& [id, sha] : want) j[id] = sha ? json(*sha) : json(nullptr);
    fs::path want_file = dir_.file("want.json");
    MUST(write_file_atomic(want_file, j.dump()));
    auto r = test_util::run_program({"/usr/bin/python3", "-c", kRecordOracle, record.string(), want_file.string()});
    EXPECT_EQ(r.exit_code, 0);
    return r.out;
  }

  std::shared_ptr<core::testing::RecordingUi> ui_ = std::make_shared<core::testing::RecordingUi>();
  BackupRunTiming timing_;
  BackupService service_;
};

TEST_F(BackupRun, FullBackupLandsAsACompleteRecord) {
  dsb::SimTree tree = dsb::sample_tree();
  script(dsb::backup_script(tree, udid()));
  auto r = BackupFromDevice(*access_, service_, true, {});
  ASSERT_EQ(r.Status, 0) << r.Error;
  fs::path record = r.Data["RecordPath"].get<std::string>();
  EXPECT_EQ(record.parent_path(), device_folder());
  EXPECT_TRUE(std::regex_match(record.filename().string(), std::regex(R"(^(\d{4}-\d{2}-\d{2})_(\d{2})-(\d{2})-(\d{2})$)")))
      << record;
  EXPECT_EQ(device_folder_names(), std::vector<std::string>{record.filename().string()});  // no work folder left
  EXPECT_TRUE(backup_sim().failures().empty()) << backup_sim().failures().front();

  std::map<std::string, std::optional<std::string>> want;
  for (const auto& f : tree.files) want[dsb::tree_file_id(f)] = dsb::sim_file_sha256(dsb::tree_sim_file(f, udid()));
  EXPECT_EQ(oracle(record, want), std::to_string(tree.files.size()) + " iPhone14,2 F2LZK0ABCDEF\n");

  EXPECT_EQ(MUST(read_file(record / record_files::kMetaFile)), "{\n  \"Type\": \"full\"\n}");
  EXPECT_FALSE(fs::exists(record / record_files::kCategoriesFile));
  EXPECT_EQ(MUST(read_file(record / record_files::kSelectionFile)), "[]");
  EXPECT_EQ(read_record_type(record), "full");
  // Every report reached the page, in order.
  auto rates = ui_->named("backupRate");
  ASSERT_FALSE(rates.empty());
  EXPECT_EQ(rates.back().second, 100.0);
  EXPECT_EQ(service_.active_operation_id(), 0u);
}

// The device reports success without having sent the record: nothing is
// published, the work folder goes, an earlier record stays as it was.
TEST_F(BackupRun, ASuccessWithoutARecordPublishesNothing) {
  const fs::path older = earlier_record("Manifest.db", "earlier");
  dsb::Step progress;
  progress.kind = dsb::StepKind::kCreateDirectory;
  progress.path = udid() + "/Snapshot";
  dsb::Step done;  // final, code 0
  script({progress, done});
  auto r = BackupFromDevice(*access_, service_, true, {});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize(m::kBackupIncomplete));
  EXPECT_EQ(device_folder_names(), std::vector<std::string>{"2020-01-01_00-00-00"});
  EXPECT_EQ(MUST(read_file(older / "Manifest.db")), "earlier");
}

TEST_F(BackupRun, PartialBackupKeepsWhatTheFilterLetsThrough) {
  dsb::SimTree tree = dsb::sample_tree();
  script(dsb::backup_script(tree, udid()));
  {
    auto& ip = device().extension<devsim::services::DeviceServicesSim>().installation_proxy;
    std::lock_guard lock(ip.mu);
    plist::Dictionary share;
    share.add("CFBundleIdentifier", plist::make_string("com.example.notes.share"));
    share.add("Container", plist::make_string("/c/share"));
    ip.apps.push_back(share);
  }
  const std::string container = "/var/mobile/Containers/Data/Application/0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  auto r = BackupFromDevice(*access_, service_, true, {{"com.example.notes", container}, {"sysdata:sms", ""}});
  ASSERT_EQ(r.Status, 0) << r.Error;
  fs::path record = r.Data["RecordPath"].get<std::string>();
  std::map<std::string, std::optional<std::string>> want;
  int kept = 0;
  for (const auto& f : tree.files) {
    bool pass = f.domain.find("com.example.notes") != std::string::npos || f.relative_path == "Library/SMS/sms.db";
    kept += pass;
    want[dsb::tree_file_id(f)] =
        pass ? std::optional(dsb::sim_file_sha256(dsb::tree_sim_file(f, udid()))) : std::nullopt;
  }
  EXPECT_EQ(oracle(record, want), std::to_string(kept) + " iPhone14,2 F2LZK0ABCDEF\n");
  EXPECT_EQ(read_record_type(record), "partial");
  EXPECT_EQ(MUST(read_file(record / record_files::kCategoriesFile)), R"(["sms"])");
  EXPECT_EQ(read_record_categories(record), std::vector<std::string>{"sms"});
  auto stored = read_selection_file(record);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (std::vector<BackupSelectionItem>{{"com.example.notes", container},
                                                       {"com.example.notes.share", "/c/share"},
                                                       {"group.com.example.notes.shared", ""},
                                                       {"com.example.notes.widget", ""}}));
  // The description list went to the device's folder, with the completed ids.
  auto out = test_util::run_program({"/usr/bin/python3", "-c",
                                     "import plistlib,sys\nprint(plistlib.load(open(sys.argv[1],'rb'))['BundleIDs'])",
                                     (record / "PartialBackup.plist").string()});
  EXPECT_EQ(out.out, "['com.example.notes', 'com.example.notes.share']\n");
}

// The device's manifest database is input. Rows whose file id is a path
// (absolute, or climbing out of the record) must not make the prune of the
// partial record remove anything beside it, and a chosen app's row of that
// kind names no stored file, so it goes.
TEST_F(BackupRun, APartialRecordsPruneRemovesNothingOutsideIt) {
  test_util::SentinelFolder sentinel(device_folder() / "sentinel");
  const dsb::SimTree tree = dsb::sample_tree();
  const std::vector<std::string> hostile = {
      (sentinel / "secret.txt").string(),
      (sentinel / "nested/deep.txt").string(),
      (sentinel / "empty").string(),
      "./../sentinel/secret.txt",
      "../" + udid() + "/sentinel/nested/empty",
      "..",
  };
  std::string sql = "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES ";
  for (std::size_t i = 0; i < hostile.size(); ++i) {
    const char* domain = i == 0 ? "AppDomain-com.example.notes" : "AppDomain-com.other.app";
    sql += (i ? ", ('" : "('") + hostile[i] + "', '" + domain + "', 'h" + std::to_string(i) + "', 1)";
  }
  const fs::path db = dir_.path() / "hostile" / "Manifest.db";
  fs::create_directories(db.parent_path());
  MUST(write_file_atomic(db, ByteView(dsb::manifest_db_bytes(tree))));
  test_util::make_python_db(db, sql);
  const std::string hostile_db = MUST(read_file(db));
  auto steps = dsb::backup_script(tree, udid());
  bool replaced = false;
  for (auto& step : steps)
    for (auto& f : step.files)
      if (f.device_name == device::backup::words::kManifestDb) {
        Bytes bytes;
        append(bytes, hostile_db);
        f.size = bytes.size();
        f.content = std::make_shared<const Bytes>(std::move(bytes));
        replaced = true;
      }
  ASSERT_TRUE(replaced);
  script(std::move(steps));
  const std::string container = "/var/mobile/Containers/Data/Application/0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D";
  auto backup = BackupFromDevice(*access_, service_, true, {{"com.example.notes", container}});
  ASSERT_EQ(backup.Status, 0) << backup.Error;
  const fs::path record = backup.Data["RecordPath"].get<std::string>();

  auto r = PruneBackupToApps(service_, record.string(), {"com.example.notes"}, "");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(sentinel.unchanged());
  std::set<std::string> want;
  for (const auto& f : tree.files) {
    const std::string id = dsb::tree_file_id(f);
    const bool kept = f.domain.find("com.example.notes") != std::string::npos;
    EXPECT_EQ(fs::exists(record / id.substr(0, 2) / id), kept) << f.domain << " " << f.relative_path;
    if (kept) want.insert(id);
  }
  for (const auto& f : tree.folders)
    if (f.domain.find("com.example.notes") != std::string::npos) want.insert(dsb::tree_file_id(f));
  auto left = test_util::run_program({"/usr/bin/python3", "-c",
                                      "import sqlite3,sys\nfor (i,) in sqlite3.connect(sys.argv[1]).execute("
                                      "'SELECT fileID FROM Files ORDER BY fileID'): print(i)",
                                      (record / "Manifest.db").string()});
  ASSERT_EQ(left.exit_code, 0);
  std::string want_lines;
  for (const auto& id : want) want_lines += id + "\n";
  EXPECT_EQ(left.out, want_lines);
}

TEST_F(BackupRun, ASelectionOfNothingUsableIsStillPartial) {
  script(dsb::backup_script(dsb::sample_tree(), udid()));
  auto r = BackupFromDevice(*access_, service_, true, {{"  ", ""}});
  ASSERT_EQ(r.Status, 0) << r.Error;
  fs::path record = r.Data["RecordPath"].get<std::string>();
  EXPECT_EQ(MUST(read_file(record / record_files::kMetaFile)), "{\n  \"Type\": \"partial\"\n}");
  EXPECT_EQ(count_selected_apps(record), 0);
}

struct StopCase {
  const char* name;
  enum { kSilentStart, kNoSession, kSessionBreaks } how;
  bool detach;
  std::string_view key;
};

class BackupStops : public BackupRun, public ::testing::WithParamInterface<StopCase> {};

TEST_P(BackupStops, StopsWithItsMessageAndLeavesNoFolder) {
  const StopCase& c = GetParam();
  // An earlier record of the device stays as it is.
  const fs::path older = earlier_record("x", "kept");
  dsb::Step hold;
  hold.kind = dsb::StepKind::kHold;
  script({hold});
  timing_.start_limit = std::chrono::milliseconds(c.how == StopCase::kSilentStart ? 400 : 60000);
  timing_.session_grace = std::chrono::milliseconds(300);
  apply();
  dsb::HeartbeatConfig hb;
  if (c.how == StopCase::kNoSession)
    device().services().remove(std::string(device::backup::words::kHeartbeatServiceName));
  if (c.how == StopCase::kSessionBreaks) {
    hb.script = {{"Marco", {}}};
    hb.interval = std::chrono::milliseconds(400);  // the hang-up comes after the unplugging
    hb.after = dsb::HeartbeatConfig::After::kHangUp;
  }
  heartbeat().configure(hb);
  std::jthread unplug;
  if (c.detach)
    unplug = std::jthread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      MUST(sim_->detach(udid()));
    });
  auto r = BackupFromDevice(*access_, service_, true, {});
  EXPECT_EQ(r.Status, 1);
  std::string_view key = c.detach ? m::kDeviceDisconnected : c.key;
  EXPECT_EQ(r.Error, i18n::localize(key));
  EXPECT_EQ(r.Data, i18n::localize(key));
  EXPECT_EQ(device_folder_names(), std::vector<std::string>{"2020-01-01_00-00-00"});
  EXPECT_EQ(MUST(read_file(older / "x")), "kept");
  EXPECT_EQ(service_.active_operation_id(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupStops,
    ::testing::Values(StopCase{"StartTimeout", StopCase::kSilentStart, false, m::kStartTimeout},
                      StopCase{"StartTimeoutDetached", StopCase::kSilentStart, true, m::kStartTimeout},
                      StopCase{"NoSession", StopCase::kNoSession, false, m::kSessionNotEstablished},
                      StopCase{"NoSessionDetached", StopCase::kNoSession, true, m::kSessionNotEstablished},
                      StopCase{"SessionLost", StopCase::kSessionBreaks, false, m::kSessionLost},
                      StopCase{"SessionLostDetached", StopCase::kSessionBreaks, true, m::kSessionLost}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupRun, AFailureAfterTheFirstProgressIsNotASessionMatter) {
  // The device hangs up the command session as soon as the backup reports
  // progress; the backup runs on to its end.
  dsb::HeartbeatConfig hb;
  hb.interval = std::chrono::milliseconds(20);
  heartbeat().configure(hb);
  script(dsb::backup_script(dsb::sample_tree(), udid(), {10, 1}));
  std::jthread unplug_session([&] {
    if (ui_->wait_for("backupRate")) heartbeat().hang_up();
  });
  auto r = BackupFromDevice(*access_, service_, true, {});
  EXPECT_EQ(r.Status, 0) << r.Error;
}

// Unplugged while files come in: the device leaves the daemon's list and its
// link ends in the middle of a file. No time limit is running then; the
// lost link alone ends the run, with the disconnection message, and leaves
// no folder of its own.
TEST_F(BackupRun, AnUnpluggingMidTransferEndsWithTheLostDevice) {
  const fs::path older = earlier_record("x", "kept");
  dsb::Step first;
  first.kind = dsb::StepKind::kUpload;
  first.files = {dsb::tree_sim_file({"HomeDomain", "small", 4096, 2}, udid())};
  first.progress = 5;
  dsb::SimFile cut = dsb::tree_sim_file({"MediaDomain", "big", 4 << 20, 3}, udid());
  cut.drop_after = 1 << 20;
  dsb::Step second;
  second.kind = dsb::StepKind::kUpload;
  second.files = {cut};
  script({first, second});
  std::jthread unplug([&] {
    if (ui_->wait_for("backupRate")) MUST(sim_->detach(udid()));
  });
  auto r = BackupFromDevice(*access_, service_, true, {});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize(m::kDeviceDisconnected));
  EXPECT_EQ(r.Error, i18n::localize(m::kDeviceDisconnected));
  EXPECT_EQ(device_folder_names(), std::vector<std::string>{"2020-01-01_00-00-00"});
  EXPECT_EQ(MUST(read_file(older / "x")), "kept");
  EXPECT_EQ(service_.active_operation_id(), 0u);
}

// The device hangs up in the middle of the backup but stays attached: the
// user reads the lost-device message, not the stream's own words.
TEST_F(BackupRun, AConversationCutOffReadsAsALostDevice) {
  dsb::Step first;
  first.kind = dsb::StepKind::kUpload;
  first.files = {dsb::tree_sim_file({"HomeDomain", "small", 4096, 2}, udid())};
  first.progress = 5;
  dsb::Step drop;
  drop.kind = dsb::StepKind::kDrop;
  script({first, drop});
  auto r = BackupFromDevice(*access_, service_, true, {});
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize(m::kDeviceDisconnected));
  EXPECT_EQ(r.Error.find("end of stream"), std::string::npos) << r.Error;
  EXPECT_TRUE(device_folder_names().empty());
}

// A run waiting for its start is stopped from outside; its folders go and
// an older record stays.
void expect_cancelled(const core::ApiResult& r) {
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("backup operation was cancelled"), std::string::npos) << r.Error;
}

TEST_F(BackupRun, CancelAtEachStage) {
  const fs::path older = earlier_record("x", "kept");
  dsb::SimFile stalling = dsb::tree_sim_file({"HomeDomain", "big", 4 << 20, 3}, udid());
  stalling.stall_after = 1 << 20;
  dsb::Step upload;
  upload.kind = dsb::StepKind::kUpload;
  upload.files = {stalling};
  upload.progress = 5;
  dsb::Step hold;
  hold.kind = dsb::StepKind::kHold;
  struct Stage {
    const char* name;
    std::vector<dsb::Step> steps;
  } stages[] = {{"before the start", {hold}}, {"mid-transfer", {upload}}};
  for (const auto& s : stages) {
    SCOPED_TRACE(s.name);
    script(s.steps);
    std::atomic<bool> finished = false;
    std::jthread canceller([&] {
      while (!finished && service_.active_operation_id() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      (void)service_.CancelActiveBackup();
    });
    auto r = BackupFromDevice(*access_, service_, true, {});
    finished = true;
    expect_cancelled(r);
    EXPECT_EQ(device_folder_names(), std::vector<std::string>{"2020-01-01_00-00-00"});
    EXPECT_EQ(MUST(read_file(older / "x")), "kept");
  }
}

TEST_F(BackupRun, ASecondBackupSupersedesTheFirst) {
  dsb::Step hold;
  hold.kind = dsb::StepKind::kHold;
  script({hold});
  core::ApiResult first;
  std::jthread runner([&] { first = BackupFromDevice(*access_, service_, true, {}); });
  while (service_.active_operation_id() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  script(dsb::backup_script(dsb::sample_tree(), udid()));
  auto second = BackupFromDevice(*access_, service_, true, {});
  runner.join();
  expect_cancelled(first);
  ASSERT_EQ(second.Status, 0) << second.Error;
  // Two runs in the same second still get two names; only the finished one stays.
  EXPECT_EQ(device_folder_names(),
            std::vector<std::string>{fs::path(second.Data["RecordPath"].get<std::string>()).filename().string()});
}

TEST_F(BackupRun, ATakenNameMovesToTheNextFreeSecond) {
  script(dsb::backup_script(dsb::sample_tree(), udid()));
  // Folders of someone else under the names of the next few seconds, one
  // of them as a work folder.
  std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  for (int i = 0; i < 5; ++i) {
    fs::path p = new_record_dir_name(backup_root(), udid(), record_time_stamp(now + i));
    if (i == 2) p += record_files::kWorkSuffix;
    fs::create_directories(p);
    MUST(write_file_atomic(p / "mine", std::string_view("x")));
    taken.push_back(p.filename().string());
  }
  auto r = BackupFromDevice(*access_, service_, true, {});
  ASSERT_EQ(r.Status, 0) << r.Error;
  std::string name = fs::path(r.Data["RecordPath"].get<std::string>()).filename().string();
  EXPECT_GT(name, record_time_stamp(now + 4));
  for (const auto& t : taken) EXPECT_EQ(MUST(read_file(device_folder() / t / "mine")), "x") << t;
  EXPECT_EQ(device_folder_names().size(), taken.size() + 1);
}

TEST_F(BackupRun, NoSelectedDeviceIsTheMappersError) {
  const devices::DeviceAccess nothing_selected;
  auto r = BackupFromDevice(nothing_selected, service_, true, {});
  EXPECT_EQ(r.Status, 1);
  EXPECT_FALSE(fs::exists(device_folder()));
}

}  // namespace
}  // namespace tobrin::services::device_backup
