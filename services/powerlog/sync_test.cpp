// The device sync against the simulator: archives made by Python (sqlite3 and
// gzip) lie in the crash-report share or wait on the device until the mover
// moves them; the store, the catalogue and the share are read afterwards.
#include "services/powerlog/sync.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "base/call_scope.h"
#include "base/file_util.h"
#include "core/data_folders.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/gunzip.h"
#include "services/powerlog/powerlog_service.h"
#include "services/powerlog/store_lock.h"
#include "services/powerlog/testing/stores.h"
#include "services/devices/testing/sim_fixture.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00 UTC

Bytes file_bytes(const fs::path& p) {
  auto text = MUST(read_file(p));
  return Bytes(text.begin(), text.end());
}

// Bytes of a store database holding one marker table (its name tells the archives apart).
Bytes database(const fs::path& scratch, const std::string& marker, double at = kMay1 + 3600) {
  // The counter gives each call a file of its own, so one scratch folder serves many databases.
  static int n = 0;
  fs::path p = scratch / ("db" + std::to_string(++n) + ".sqlite");
  testing::make_store_db(p, {{"tables",
                              {{"PLBatteryAgent_EventBackward_Battery", testing::timed_table({at, at + 60})},
                               {marker, testing::timed_table({at})}}}});
  return file_bytes(p);
}

// gzip by Python; `members` > 1 cuts the data into that many concatenated members.
Bytes gzipped(const fs::path& scratch, const Bytes& data, int members = 1) {
  // With 200000 bytes and three members the step is 66666: two parts of 66666 bytes, and a last
  // one of 66668 that takes the remainder.
  static int n = 0;
  fs::path in = scratch / ("raw" + std::to_string(++n));
  fs::path out = in.string() + ".gz";
  MUST(write_file_atomic(in, data));
  auto r = test_util::run_program({"/usr/bin/python3", "-c",
                                   "import gzip,sys\n"
                                   "d=open(sys.argv[1],'rb').read(); k=int(sys.argv[3]); step=max(1,len(d)//k)\n"
                                   "parts=[d[i*step:(i+1)*step if i<k-1 else len(d)] for i in range(k)]\n"
                                   "open(sys.argv[2],'wb').write(b''.join(gzip.compress(p) for p in parts))\n",
                                   in.string(), out.string(), std::to_string(members)});
  EXPECT_EQ(r.exit_code, 0);
  return file_bytes(out);
}

// The marker tables of a store file (every table but the battery one).
std::vector<std::string> markers(const fs::path& p) {
  auto db = MUST(open_store_db(p));
  auto st = MUST(db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"));
  std::vector<std::string> out;
  while (MUST(st.step())) {
    std::string name = st.column_text(0);
    if (name != "PLBatteryAgent_EventBackward_Battery") out.push_back(name);
  }
  return out;
}

// A simulated device together with views of the three places a sync changes: the store folder, the
// share and the mover's counter.
class SyncSim : public devices::testing::DeviceSim {
 protected:
  void SetUp() override {
    start(scenario());
    // No settling wait, 2 s for the mover, and two prune attempts with nothing between them keep
    // each test short.
    set_sync_timing_ForTesting(SyncTiming{.settle = std::chrono::milliseconds(0),
                                          .mover_limit = std::chrono::milliseconds(2000),
                                          .prune = {.attempts = 2, .wait_between = [] {}}});
    fs::create_directories(scratch());
  }
  void TearDown() override {
    // The timing is process-wide, so without this reset it would carry over into later tests.
    set_sync_timing_ForTesting(std::nullopt);
    devices::testing::DeviceSim::TearDown();
  }
  fs::path scratch() { return dir_.file("scratch"); }
  fs::path folder() { return fs::path(core::powerlog_dir()) / udid_; }
  devsim::services::AfcTree& share() { return services().crash_reports; }
  devsim::apps::MoverSim& mover() { return device().extension<devsim::apps::AppServicesSim>().mover; }
  int mover_runs() {
    std::lock_guard lock(mover().mu);
    return mover().triggered;
  }
  // The store's ".PLSQL" names → their marker tables.
  std::map<std::string, std::vector<std::string>> store() {
    std::map<std::string, std::vector<std::string>> out;
    // With an error code the iterator of a missing folder is simply at its end, so a store never
    // created reads as empty instead of throwing.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) {
      std::string name = e.path().filename().string();
      if (name.ends_with(".PLSQL")) out[name] = markers(e.path());
    }
    return out;
  }
  // Whatever is neither a store file nor the catalogue, such as a part file that a sync left
  // behind.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder(), ec)) {
      std::string name = e.path().filename().string();
      if (!name.ends_with(".PLSQL") && name != kCatalogueFileName) out.push_back(name);
    }
    return out;
  }
  PowerlogService service_{access_, AppStoreNames{}};  // a sync asks nothing of the App Store
};

using Store = std::map<std::string, std::vector<std::string>>;

// Follows archives from both sources through one sync: two that lay in the share beforehand and
// two that the mover brings, in plain, single-member and three-member gzip form.
TEST_F(SyncSim, MovedArchivesComeInOnePerDateAndTheShareIsClearedOfSettledOnes) {
  // In the share from an earlier mover run that no sync installed.
  share().add_file("/Logs/powerlog_2024-04-30_22-10_00000001.PLSQL.gz", gzipped(scratch(), database(scratch(), "Earlier", kMay1 - 7200)));
  share().add_file("/Logs/powerlog_2024-04-29_08-00_00000009.PLSQL.gz", Bytes{'x'});  // proves unusable
  share().add_file("/Other/report.ips.gz", Bytes{'y'});                               // no archive: stays
  // On the device until the mover moves them.
  services().add_powerlog_archive("/Logs/Sub/powerlog_2024-05-01_09-41_6A3F01C2.PLSQL.gz",
                                  gzipped(scratch(), database(scratch(), "Moved"), 3));
  // 86400 + 600 seconds after kMay1 is 2024-05-02 00:10 UTC, within the day that the name carries.
  services().add_powerlog_archive("/powerlog_2024-05-02_07-00_0000000A.PLSQL", database(scratch(), "Plain", kMay1 + 86400 + 600));
  select();
  auto r = service_.SyncPowerlogs();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(r.Data.is_null());
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(mover_runs(), 1);
  // The device folders and the ".gz" are gone from the names: "/Logs/Sub/" leaves no trace in the
  // flat store folder.
  EXPECT_EQ(store(), (Store{{"powerlog_2024-04-30_22-10_00000001.PLSQL", {"Earlier"}},
                            {"powerlog_2024-05-01_09-41_6A3F01C2.PLSQL", {"Moved"}},
                            {"powerlog_2024-05-02_07-00_0000000A.PLSQL", {"Plain"}}}));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  auto catalogue = load_catalogue(folder());
  ASSERT_TRUE(catalogue);
  // The unusable archive of 2024-04-29 has no entry, which leaves one for each of the three store
  // files.
  EXPECT_EQ(catalogue->size(), 3u);
  // Earlier archives go once their date is stored or they proved unusable; the moved ones stay.
  EXPECT_FALSE(share().exists("/Logs/powerlog_2024-04-30_22-10_00000001.PLSQL.gz"));
  EXPECT_FALSE(share().exists("/Logs/powerlog_2024-04-29_08-00_00000009.PLSQL.gz"));
  EXPECT_TRUE(share().exists("/Other/report.ips.gz"));
  EXPECT_TRUE(share().exists("/Logs/Sub/powerlog_2024-05-01_09-41_6A3F01C2.PLSQL.gz"));
  auto dates = service_.ListPLSQLDates();
  ASSERT_EQ(dates.Status, 0) << dates.Error;
  EXPECT_EQ(dates.Data.dump(), R"(["2024-04-30","2024-05-01","2024-05-02"])");
}

// The marker is the name of a table inside the database, so `expected` shows which archive a store
// file came from and not only that it exists.
struct ShareCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> share;  // path → marker ("" = not a database)
  std::vector<std::string> denied;
  std::vector<std::pair<std::string, std::string>> links;
  Store expected;
};

// In the first case both archives end up under one local name. "*.PLSQL" is listed before "*.gz",
// so the gzip one is installed second and replaces the other. In the second case 23-05 beats 12-00
// and 09-41, whatever folder each lies in.
TEST_F(SyncSim, EachDateGetsItsUntimedArchivesElseItsNewestTimedOne) {
  const ShareCase cases[] = {
      {"plain and gzip of one untimed name: the gzip one, listed later, remains",
       {{"/powerlog_2024-05-01_AB.PLSQL", "Plain"}, {"/powerlog_2024-05-01_AB.PLSQL.gz", "Gzip"}},
       {}, {}, {{"powerlog_2024-05-01_AB.PLSQL", {"Gzip"}}}},
      {"only timed archives: the greatest time field",
       {{"/a/powerlog_2024-05-01_09-41_1.PLSQL", "Early"}, {"/b/powerlog_2024-05-01_23-05_2.PLSQL.gz", "Late"},
        {"/powerlog_2024-05-01_12-00_3.PLSQL", "Noon"}},
       {}, {}, {{"powerlog_2024-05-01_23-05_2.PLSQL", {"Late"}}}},
      {"unusable untimed archives: the newest timed one instead",
       {{"/powerlog_2024-05-01_X.PLSQL", ""}, {"/powerlog_2024-05-01_08-00_1.PLSQL", "Timed"}},
       {}, {}, {{"powerlog_2024-05-01_08-00_1.PLSQL", {"Timed"}}}},
      {"a refused entry and an absolute link are passed over",
       {{"/Private/powerlog_2024-05-03_A.PLSQL", "Hidden"}, {"/powerlog_2024-05-04_B.PLSQL", "Open"}},
       {"/Private"}, {{"/powerlog_2024-05-05_C.PLSQL", "/var/mobile/x.PLSQL"}},
       {{"powerlog_2024-05-04_B.PLSQL", {"Open"}}}},
      {"names that are no archive names are ignored",
       {{"/powerlog_2024-05-01.PLSQL", "TwoFields"}, {"/other_2024-05-01_A.PLSQL", "Prefix"},
        {"/powerlog_2024-5-01_A.PLSQL", "BadDate"}, {"/powerlog_2024-05-01_A.sqlite.gz", "NotPLSQL"},
        {"/powerlog_2024-05-06_A.plsql", "Case"}, {"/powerlog_2024-05-07_A.PLSQL", "Kept"}},
       {}, {}, {{"powerlog_2024-05-07_A.PLSQL", {"Kept"}}}},
  };
  select();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one simulated device. Without emptying the folder and the share, archives of
    // the case before would be listed and stored again.
    fs::remove_all(folder());
    share().clear();
    for (const auto& [path, marker] : c.share) {
      Bytes data = marker.empty() ? Bytes{'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'} : database(scratch(), marker);
      if (path.ends_with(".gz")) data = gzipped(scratch(), data);
      // Refused entries lie in the share already; the rest waits for the mover.
      bool refused = std::any_of(c.denied.begin(), c.denied.end(), [&](const auto& d) { return path.starts_with(d); });
      if (refused) share().add_file(path, data); else services().add_powerlog_archive(path, data);
    }
    for (const auto& d : c.denied) share().deny(d);
    for (const auto& [path, target] : c.links) share().add_link(path, target);
    auto r = service_.SyncPowerlogs();
    // Refused entries, links and foreign names must not fail the sync, so each case expects
    // success.
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(store(), c.expected);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// The share is empty, so both calls go through the whole sync and find nothing. SyncPowerlogs
// reports the missing database, while MergeDB succeeds on the same empty folder.
TEST_F(SyncSim, AfterASyncWithoutUsableDataOnlySyncPowerlogsFails) {
  select();
  auto r = service_.SyncPowerlogs();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, i18n::localize("powerlog_no_plsql_data"));
  auto merged = service_.MergeDB();
  EXPECT_EQ(merged.Status, 0) << merged.Error;
  // Two mover runs show that the second call made its own sync and did not reuse the finished one.
  EXPECT_EQ(mover_runs(), 2);
}

TEST_F(SyncSim, TwoCallersOfOneDeviceShareOneRun) {
  // The 400 ms of settling are the window in which the second caller has to arrive; the mover
  // limit stays at its default of 30 s.
  set_sync_timing_ForTesting(SyncTiming{.settle = std::chrono::milliseconds(400), .prune = {.wait_between = [] {}}});
  services().add_powerlog_archive("/powerlog_2024-05-01_A.PLSQL", database(scratch(), "One"));
  select();
  auto first = std::async(std::launch::async, [&] { return service_.SyncPowerlogs(); });
  // The second caller arrives while the first waits for the archives to settle.
  for (int i = 0; i < 500 && mover_runs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The mover has been triggered by now and the first run is settling, so this call finds its
  // flight and waits. The loop before it gives up after 500 rounds of 10 ms, about 5 s.
  auto second = service_.SyncPowerlogs();
  auto a = first.get();
  EXPECT_EQ(a.Status, 0) << a.Error;
  // Comparing the JSON compares the whole envelope, not only the status.
  EXPECT_EQ(second.to_json(), a.to_json());
  EXPECT_EQ(mover_runs(), 1);
}

TEST_F(SyncSim, TheFinalPhaseWaitsForAnOpenQueryAndHoldsBackLaterOnes) {
  services().add_powerlog_archive("/powerlog_2024-05-01_A.PLSQL", database(scratch(), "One"));
  select();
  // Taken and later released on this thread, as a POSIX read-write lock must be unlocked by a
  // thread that holds it.
  store_lock().lock_shared();  // a query held open
  auto sync = std::async(std::launch::async, [&] { return service_.SyncPowerlogs(); });
  // A waiting writer turns later readers away.
  bool held_back = false;
  // Polls for at most 1000 rounds of 10 ms, about 10 s, until the sync asks for the write side.
  for (int i = 0; i < 1000 && !held_back; ++i) {
    // Has to be the try form: this thread already holds the read side, and a blocking lock_shared
    // behind a waiting writer would deadlock.
    if (store_lock().try_lock_shared()) {
      store_lock().unlock_shared();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
      // While this thread still reads, no writer can own the lock, so the refusal means that one
      // is waiting.
      held_back = true;
    }
  }
  EXPECT_TRUE(held_back);
  // A wait of zero only polls: the sync must still be running, held up by the open read lock.
  EXPECT_EQ(sync.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // Must come before get(), since the sync cannot finish while this read lock is held.
  store_lock().unlock_shared();
  auto r = sync.get();
  EXPECT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(store(), (Store{{"powerlog_2024-05-01_A.PLSQL", {"One"}}}));
}

// The mover fails the run before the final listing, so nothing has been downloaded and no removal
// has begun. The archive was there before the sync and would have been a candidate for removal had
// its date been stored.
TEST_F(SyncSim, ASilentMoverFailsTheSyncAndTheShareKeepsItsArchives) {
  share().add_file("/powerlog_2024-04-30_A.PLSQL", database(scratch(), "Earlier"));
  {
    std::lock_guard lock(mover().mu);
    // Without an answer the trigger runs into the 2 s mover limit set by the fixture.
    mover().answer = false;
  }
  select();
  auto r = service_.SyncPowerlogs();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("crash-report mover"), std::string::npos) << r.Error;
  EXPECT_TRUE(share().exists("/powerlog_2024-04-30_A.PLSQL"));
  EXPECT_EQ(store(), Store{});
}

class WifiSyncSim : public SyncSim {
 protected:
  // Does not call SyncSim::SetUp, so the timing stays at its defaults; the refusal comes before
  // any of those waits.
  void SetUp() override {
    auto s = scenario();
    s.devices.front().connection_type = "Network";
    start(s);
  }
};

TEST_F(WifiSyncSim, OverWiFiTheSyncIsRefusedBeforeAnyDeviceService) {
  select();
  fs::create_directories(folder());
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before the sync starts.
  std::ofstream(folder() / "powerlog_2024-05-01_A.PLSQL.part") << "half";
  auto r = service_.SyncPowerlogs();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("Refreshing data analysis data is only supported over USB."), std::string::npos) << r.Error;
  EXPECT_EQ(r.Data, i18n::localize("powerlog_usb_required"));
  EXPECT_TRUE(fs::is_directory(folder()));
  // The part file is gone although the sync was refused, because leftovers are cleared before the
  // connection type is checked.
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_EQ(mover_runs(), 0);
  // Even the first listing would have opened a connection, so zero shows that the refusal came
  // ahead of it.
  EXPECT_EQ(services().crash_report_connections.load(), 0);
}

TEST_F(SyncSim, WithoutASelectedDeviceBothMethodsSaySo) {
  for (const auto& r : {service_.SyncPowerlogs(), service_.MergeDB()}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, i18n::localize("not_select_device"));
  }
}

// The calls run in a scope that says the page showed another device, and each has to fail with the
// message about a changed selection.
TEST_F(SyncSim, FromAPageThatShowedAnotherDeviceBothMethodsRefuseBeforeTouchingAnything) {
  select();
  fs::create_directories(folder());
  std::ofstream(folder() / "powerlog_2024-05-01_A.PLSQL.part") << "half";
  ScopedCall stale({.shown_device = "00008101-000E2D4B1A3C001E", .automatic = false});
  for (const auto& r : {service_.SyncPowerlogs(), service_.MergeDB()}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, i18n::localize("device_selection_changed")) << r.Error;
  }
  // The part file is still there, unlike after the refusal over Wi-Fi: run_sync, which clears such
  // files near its start, was not entered.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"powerlog_2024-05-01_A.PLSQL.part"});
  EXPECT_EQ(mover_runs(), 0);
}

TEST(ArchiveGrouping, DatesTimesAndPlainArchives) {
  auto groups = group_archives({"a/powerlog_2024-05-01_09-41_1.PLSQL.gz", "powerlog_2024-05-01_23-05_2.PLSQL",
                                "b/powerlog_2024-05-01_10-00_3.PLSQL", "powerlog_2024-05-01_A.PLSQL",
                                "powerlog_2024-05-01_1-00_X.PLSQL", "powerlog_2024-05-02_08-00.PLSQL",
                                "powerlog_2024-05-03.PLSQL", "x/powerlog_2024-05-04_A.PLSQL.gz.gz"});
  // Only two dates remain. The name for 2024-05-03 has two fields, and the one for 2024-05-04
  // still ends in ".gz" after one suffix has come off.
  ASSERT_EQ(groups.size(), 2u);
  const auto& first = groups.at("2024-05-01");
  // "23-05" replaces "09-41", and "10-00", listed after it, does not replace "23-05".
  EXPECT_EQ(first.newest_path, "powerlog_2024-05-01_23-05_2.PLSQL");
  EXPECT_EQ(first.newest_time, "23-05");
  // A time field needs a fourth field after it; a malformed time is untimed.
  EXPECT_EQ(first.plain, (std::vector<std::string>{"powerlog_2024-05-01_A.PLSQL", "powerlog_2024-05-01_1-00_X.PLSQL"}));
  EXPECT_EQ(groups.at("2024-05-02").plain, std::vector<std::string>{"powerlog_2024-05-02_08-00.PLSQL"});
  EXPECT_EQ(archive_date("d/powerlog_2024-05-09_Q.PLSQL.gz"), "2024-05-09");
  EXPECT_EQ(archive_date("d/report.ips.gz"), std::nullopt);
}

class Gunzip : public ::testing::Test {
 protected:
  test_util::TempDir dir_;
};

TEST_F(Gunzip, ConcatenatedMembersReadAsOneStreamAndDamageFails) {
  Bytes data(200000);
  // A fixed seed makes the data, and so the result, the same in each run.
  std::mt19937 rng(7);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 16);  // compressible
  Bytes gz = gzipped(dir_.path(), data, 3);
  fs::path src = dir_.file("in.gz"), dst = dir_.file("out");
  MUST(write_file_atomic(src, gz));
  ASSERT_TRUE(gunzip_file(src, dst));
  EXPECT_EQ(file_bytes(dst), data);

  // A gzip member ends in 8 bytes of checksum and length. Cutting 7 leaves the compressed data
  // whole, so the failure must come from the incomplete trailer.
  MUST(write_file_atomic(src, ByteView(gz).subspan(0, gz.size() - 7)));
  EXPECT_FALSE(gunzip_file(src, dst));
  // Plain text without the gzip magic has to be refused at the start.
  MUST(write_file_atomic(src, std::string_view("SQLite format 3")));
  EXPECT_FALSE(gunzip_file(src, dst));
  // A byte after the last member does not begin another member and must count as damage, even
  // though all the data before it decodes.
  Bytes trailing = gz;
  trailing.push_back('x');
  MUST(write_file_atomic(src, trailing));
  EXPECT_FALSE(gunzip_file(src, dst));
}

// Damages a two-member stream 300 times. No round may crash, and nearly all of them must be
// reported as failures.
TEST_F(Gunzip, RandomlyDamagedInputFailsOrDecodesWithoutHarm) {
  Bytes data(30000);
  std::mt19937 rng(11);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng() % 32);
  Bytes gz = gzipped(dir_.path(), data, 2);
  fs::path src = dir_.file("in.gz"), dst = dir_.file("out");
  int failed = 0;
  for (int round = 0; round < 300; ++round) {
    Bytes m = gz;
    // The bound is drawn anew before each step, so a round makes one to four changes, most often
    // two. Positions start at 2 to keep the gzip magic, and the XOR value is 1 to 255, so each
    // change alters its byte.
    for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k) m[2 + rng() % (m.size() - 2)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    // About one round in five is also cut short, to at least the 2 magic bytes and at most one
    // byte less than the full length.
    if (rng() % 5 == 0) m.resize(2 + rng() % (m.size() - 2));
    MUST(write_file_atomic(src, m));
    // A round that still decodes is allowed: some header bytes, such as the modification time, are
    // not covered by the trailer's checksum.
    if (!gunzip_file(src, dst)) ++failed;
  }
  // The gzip trailer's checksum and length catch almost every change.
  EXPECT_GT(failed, 250);
}

}  // namespace
}  // namespace tobrin::services::powerlog
