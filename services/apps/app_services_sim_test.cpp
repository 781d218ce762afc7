// DeviceAppService and DeviceProfileService against the simulator, the
// instruments calls on the simulated instruments service.
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "base/paths.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/data_folders.h"
#include "i18n/message_format.h"
#include "core/testing/recording_ui.h"
#include "core/ui_context.h"
#include "device/instruments/instruments_words.h"
#include "device/services/installation_proxy_words.h"
#include "device/services/profile_service_words.h"
#include "device/services/zip_conduit_words.h"
#include "device/tunnel.h"
#include "plist/plist.h"
#include "services/apps/app_icons.h"
#include "services/apps/app_service.h"
#include "services/apps/app_store.h"
#include "services/apps/icon_cache.h"
#include "services/apps/profile_service.h"
#include "services/devices/device_access.h"
#include "services/devices/device_service.h"
#include "services/devices/instruments.h"
#include "services/devices/process_match.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/device.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/devsim/services/device_services.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::apps {
namespace {

using devsim::services::FaultMode;
// Taken from the same scenario that SetUp starts, so the helpers below look up a device the
// simulator has.
const std::string kUdid = devsim::default_scenario().devices.front().udid;

using core::testing::RecordingUi;

// A tunnel with no way to open services.
class ServicelessTunnel final : public device::Tunnel {
 public:
  void close() override {}
  device::TunnelNet* net() override { return nullptr; }
  std::string peer_addr() const override { return "fd00::1"; }
  device::ServiceDirectory* rsd() override { return nullptr; }
  // The tunnel counts as up although it has neither a net nor a service directory, so code that
  // tries to reach a service through it cannot succeed.
  bool alive() const override { return true; }
};

// Starts a simulator for each test and points the process-wide settings at it: socket, pair
// records, data folder, caches, App Store address and UI context. Tests call select() before
// anything that needs a device.
class AppsSim : public ::testing::Test {
 protected:
  void SetUp() override {
    // The messages come first and in a fixed language, because the tests compare localized texts.
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), devsim::default_scenario()));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
    // The size and icon caches belong to the process, not to the fixture; without these resets one
    // test's answers could reach the next.
    reset_size_cache_ForTesting();
    reset_icon_cache_ForTesting();
    // Puts the data folder inside the temporary directory, so that files written by one test are
    // not found by another.
    auto store = std::make_shared<core::ConfigStore>(dir_.file("config.yaml"));
    store->set(core::kDataPathKey, dir_.file("data"));
    core::set_config_store(store);
    // The App Store is never reached from here: a closed local port.
    reset_app_store_ForTesting();
    set_app_store_ForTesting(AppStoreTestConfig{"https://127.0.0.1:1/lookup?", "", {}, {}});
    core::reset_ui_context_ForTesting();
    // Records the emitted events; named() and wait_for() read them back in the tests.
    ui_ = std::make_shared<RecordingUi>();
    core::set_ui_context(ui_);
  }
  void TearDown() override {
    // A prefetch still running would talk to the stopped simulator.
    for (int i = 0; i < 500 && prefetch_running_ForTesting(kUdid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // This and the calls below undo what a test may have replaced for the whole process, whether
    // or not it did so.
    reset_reference_icons_ForTesting();
    // An empty function brings the steady clock back. The size test installs a clock that refers
    // to its own local variable, which is gone by now.
    set_size_cache_clock_ForTesting({});
    set_profile_download_ForTesting(std::nullopt);
    set_app_store_ForTesting(std::nullopt);
    core::reset_ui_context_ForTesting();
    sim_->stop();
  }
  // Selects the first listed device through access_, so the selection lies in the stores apps_ and
  // profiles_ use. A failing ASSERT here returns from this helper only; the calling test carries
  // on.
  void select() {
    devices::DeviceService ds(access_);
    auto list = ds.ListDevices();
    ASSERT_EQ(list.Status, 0) << list.Error;
    auto r = ds.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>());
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  devsim::SimDevice& sim_device() { return *sim_->device(kUdid); }
  devsim::instruments::InstrumentsSim& ins() { return sim_device().extension<devsim::instruments::InstrumentsSim>(); }
  // The process ids the device was asked to kill, in the order of the calls and since the start of
  // the test. It takes the simulator's lock itself, so tests call it outside their own locked
  // blocks.
  std::vector<std::uint64_t> killed() {
    std::lock_guard lock(ins().mu);
    std::vector<std::uint64_t> out;
    for (const auto& c : ins().calls_of(device::instruments::words::kKillSelector)) {
      // A call without an unsigned first argument is listed as 0, so the comparison in the test
      // fails visibly instead of the call being skipped.
      const std::uint64_t* pid = c.arguments.empty() ? nullptr : c.arguments[0].get_if<std::uint64_t>();
      out.push_back(pid ? *pid : 0);
    }
    return out;
  }
  // The real instruments, after which the device carries a tunnel that opens
  // no services.
  void instruments_through_a_tunnel() {
    devices::DeviceOpeners openers;
    openers.instruments = [](const Context& ctx, device::Device& dev) -> Result<std::unique_ptr<devices::Instruments>> {
      // The instruments are opened before the tunnel is set, as they could not be opened through
      // it.
      auto real = TRY(devices::open_device_instruments(ctx, dev));
      dev.set_tunnel(std::make_shared<ServicelessTunnel>());
      return real;
    };
    // Handing over the existing stores keeps the device selected, so tests need not select again.
    use_access(
        std::make_shared<const devices::DeviceAccess>(devices::AccessConfig{}, std::move(openers), access_->stores()));
  }
  // Both services hold their own pointer to the access, so replacing access_ alone would leave
  // them on the old one; they are built anew.
  void use_access(devices::DeviceAccessPtr access) {
    access_ = access;
    apps_ = DeviceAppService(access);
    profiles_ = DeviceProfileService(access);
  }
  // Keeps the order of the list, which lets tests look at the first identifier.
  std::vector<std::string> ids(const nlohmann::json& list) {
    std::vector<std::string> out;
    for (const auto& a : list) out.push_back(a["BundleID"].get<std::string>());
    return out;
  }
  // Writes a package with a single entry, the Info.plist of NewApp.app. Only the identifier
  // varies; it also names the file, so packages with different identifiers do not overwrite each
  // other.
  std::string make_ipa(const std::string& id) {
    std::string path = dir_.file(id + ".ipa");
    std::string info = "<plist><dict><key>CFBundleIdentifier</key><string>" + id +
                       "</string><key>CFBundleDisplayName</key><string>New App</string>"
                       "<key>CFBundleExecutable</key><string>NewApp</string></dict></plist>";
    zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    zip_fileinfo zi{};
    // The last three arguments are minizip's method, level and zip64 flag: deflate at level 6,
    // without zip64.
    zipOpenNewFileInZip64(z, "Payload/NewApp.app/Info.plist", &zi, nullptr, 0, nullptr, 0, nullptr, 8, 6, 0);
    zipWriteInFileInZip(z, info.data(), static_cast<unsigned>(info.size()));
    // The entry is finished before the archive, since zipClose writes the directory that lists it.
    zipCloseFileInZip(z);
    zipClose(z, nullptr);
    return path;
  }

  // Declared first and so destroyed last: the simulator's socket lies in this directory.
  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::shared_ptr<RecordingUi> ui_;
  // Must stay above apps_ and profiles_, whose initializers read it; members are initialized in
  // the order they are declared.
  devices::DeviceAccessPtr access_ = std::make_shared<const devices::DeviceAccess>();
  DeviceAppService apps_{access_};
  DeviceProfileService profiles_{access_};
};

// GetAppIcons is not in the list because it answers without a device too. The arguments hardly
// matter: the missing selection is reported before a path, process or identifier is looked at.
TEST_F(AppsSim, EveryMethodNeedsASelectedDevice) {
  for (const auto& r : {apps_.ListApp("user"), apps_.GetUserAppSizes(), apps_.InstallApp("x.ipa"),
                        apps_.UninstallApp("a"), apps_.KillApp(1), apps_.LaunchApp("a"), apps_.ListProcessDetail(false),
                        profiles_.GetProFileList(), profiles_.CheckProFile("x"), profiles_.InstallProFile("x"),
                        profiles_.InstallProfile("BatteryLife"), profiles_.RemoveProFile({})}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Error.find("no device selected"), std::string::npos) << r.Error;
  }
}

// The kind is compared as an exact word, so a different case or an empty text selects the user
// apps.
TEST_F(AppsSim, ListAppKindsAreExactWords) {
  select();
  struct Case {
    std::string kind;
    std::size_t count;
  };
  // The scenario has three user and three system apps, so the counts set only "all" apart (3 + 3 =
  // 6); the first identifiers checked below tell user from system.
  for (const auto& c : {Case{"user", 3}, Case{"", 3}, Case{"System", 3}, Case{"system", 3}, Case{"all", 6}}) {
    auto r = apps_.ListApp(c.kind);
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(r.Data.size(), c.count) << c.kind;
  }
  EXPECT_EQ(ids(apps_.ListApp("user").Data)[0], "com.example.notes");
  EXPECT_EQ(ids(apps_.ListApp("system").Data)[0], "com.apple.mobilesafari");
  EXPECT_EQ(apps_.ListApp("user").Data[0]["BundleDisplayName"], "Notes Plus");
  // Nothing asked for versions explicitly; the listings above stored them as a side effect.
  EXPECT_EQ(remembered_app_version(kUdid, "com.example.notes"), "1.0/100");
}

TEST_F(AppsSim, AppRecordsCarryEveryFieldInTheRecordsOrder) {
  select();
  auto user = apps_.ListApp("user");
  ASSERT_EQ(user.Status, 0) << user.Error;
  const auto& notes = user.Data[0];
  std::vector<std::string> keys;
  for (const auto& [k, v] : notes.items()) keys.push_back(k);
  // Compares sequences, not sets: a key that moved fails the test just as a missing or added one
  // does.
  EXPECT_EQ(keys, (std::vector<std::string>{"Raw", "BundleID", "BundleName", "BundleDisplayName", "BundleExecutable",
                                            "BundleVersion", "BundleShortVersion", "ApplicationType", "ApplicationSINF",
                                            "ITunesMetadata", "Container", "Path", "DynamicDiskUsage",
                                            "MinimumOSVersion", "DeviceFamily", "FileSharingEnabled",
                                            "SupportedPlatforms", "Entitlements", "SignerIdentity"}));
  EXPECT_EQ(notes["ApplicationSINF"], "AAAABHNpbmY=");  // the device's bytes as Base64
  EXPECT_EQ(notes["ITunesMetadata"], "YnBsaXN0MDA=");
  EXPECT_EQ(notes["DeviceFamily"], (nlohmann::json{1, 2}));
  EXPECT_EQ(notes["FileSharingEnabled"], true);
  EXPECT_EQ(notes["Entitlements"]["get-task-allow"], true);
  // Raw keeps the device's own key names, while the same value stands under BundleID in the
  // record.
  EXPECT_EQ(notes["Raw"]["CFBundleIdentifier"], "com.example.notes");
  // The system page reads the tags from Raw.
  auto system = apps_.ListApp("system");
  ASSERT_EQ(system.Status, 0) << system.Error;
  // Set in the loop and tested after it, so the test also fails if the app is not in the list at
  // all.
  bool tagged = false;
  for (const auto& a : system.Data)
    if (a["BundleID"] == "com.apple.webapp") tagged = a["Raw"]["SBAppTags"] == nlohmann::json{"hidden"};
  EXPECT_TRUE(tagged) << system.Data.dump();
}

// Follows one package through install, listing and removal, then tries a file that is no package.
TEST_F(AppsSim, InstallShowsTheNewAppAndUninstallRemovesIt) {
  select();
  const std::string package = make_ipa("com.example.fresh");
  auto installed = apps_.InstallApp(package);
  ASSERT_EQ(installed.Status, 0) << installed.Error;
  // The device's progress (10, 50, 90, then done) reaches the page, named by the package.
  std::vector<std::pair<std::int64_t, std::string>> steps;
  for (const auto& [name, e] : ui_->named("appInstallProgress")) {
    EXPECT_EQ(e["Path"], package);
    steps.emplace_back(e["Percent"].get<std::int64_t>(), e["Status"].get<std::string>());
  }
  const std::string done(device::services::zip_conduit::kComplete);
  const std::vector<std::pair<std::int64_t, std::string>> want{
      {10, "Installing"}, {50, "Installing"}, {90, "Installing"}, {100, done}};
  // The whole list is compared, so a missing, repeated or reordered progress event fails the test.
  EXPECT_EQ(steps, want);
  auto list = ids(apps_.ListApp("user").Data);
  EXPECT_NE(std::find(list.begin(), list.end(), "com.example.fresh"), list.end());
  auto& st = sim_device().extension<devsim::apps::AppServicesSim>();
  {
    // The lock covers only this look at what the simulated installer received; it is released
    // before the next call talks to the simulator.
    std::lock_guard lock(st.installer.mu);
    EXPECT_EQ(st.installer.failure, "");
    EXPECT_EQ(st.installer.entries.size(), 3u);
  }
  auto removed = apps_.UninstallApp("com.example.fresh");
  ASSERT_EQ(removed.Status, 0) << removed.Error;
  list = ids(apps_.ListApp("user").Data);
  EXPECT_EQ(std::find(list.begin(), list.end(), "com.example.fresh"), list.end());
  // The app is already gone, so a second removal is an error and not a silent success.
  EXPECT_EQ(apps_.UninstallApp("com.example.fresh").Status, 1);

  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // InstallApp reads the file.
  std::ofstream(dir_.file("junk.ipa")) << "junk";
  auto junk = apps_.InstallApp(dir_.file("junk.ipa"));
  EXPECT_EQ(junk.Status, 1);
  EXPECT_NE(junk.Error.find("not a readable zip archive"), std::string::npos);
}

// Changes the device's app list behind the cache, then moves a clock of its own to see when the
// change shows.
TEST_F(AppsSim, SizesAreCachedForSixtySecondsPerDevice) {
  select();
  auto now = std::chrono::steady_clock::now();
  // The clock reads the local variable by reference, so adding to now moves the cache's time
  // without waiting.
  set_size_cache_clock_ForTesting([&] { return now; });
  auto& ip = sim_device().extension<devsim::services::DeviceServicesSim>().installation_proxy;
  auto first = apps_.GetUserAppSizes();
  ASSERT_EQ(first.Status, 0) << first.Error;
  EXPECT_EQ(first.Data["com.example.notes"], 52428800u);
  {
    // The two apps are added after the first answer was stored. An unchanged answer therefore
    // proves it came from the cache, a changed one that the device was asked.
    std::lock_guard lock(ip.mu);
    plist::Dictionary a;
    a.add(std::string(device::services::installation_proxy::attr::kBundleIdentifier), plist::make_string("  com.example.pad  "));
    a.add(std::string(device::services::installation_proxy::attr::kApplicationType), plist::make_string("User"));
    a.add(std::string(device::services::installation_proxy::attr::kDynamicDiskUsage), plist::make_uint(7));
    ip.apps.push_back(a);
    // Its identifier is only spaces and becomes empty when trimmed, so it must not appear as a
    // key.
    plist::Dictionary blank;
    blank.add(std::string(device::services::installation_proxy::attr::kBundleIdentifier), plist::make_string("   "));
    blank.add(std::string(device::services::installation_proxy::attr::kApplicationType), plist::make_string("User"));
    ip.apps.push_back(blank);
  }
  now += std::chrono::seconds(60);
  EXPECT_EQ(apps_.GetUserAppSizes().Data, first.Data);  // exactly 60 s: still the stored sizes
  // The age is now 61 s, one second past the limit, so this read misses and goes to the device.
  now += std::chrono::seconds(1);
  auto fresh = apps_.GetUserAppSizes().Data;
  EXPECT_EQ(fresh["com.example.pad"], 7u);  // trimmed
  // The three user apps of the scenario and the padded one make four.
  EXPECT_EQ(fresh.size(), 4u);               // the blank identifier is left out
}

// Covers the join with the app list three ways: the ordinary case, instruments reached through a
// tunnel, and a device whose app list cannot be read.
TEST_F(AppsSim, ProcessesAreJoinedWithApps) {
  select();
  auto r = apps_.ListProcessDetail(false);
  ASSERT_EQ(r.Status, 0) << r.Error;
  ASSERT_EQ(r.Data.size(), 4u);
  EXPECT_EQ(r.Data[0]["CFBundleIdentifier"], "com.example.notes");  // by path
  EXPECT_EQ(r.Data[0]["Pid"], 101u);
  // A process that matches no app still gets the joined keys, with an empty identifier and its
  // executable's name.
  EXPECT_EQ(r.Data[1]["CFBundleIdentifier"], "");
  EXPECT_EQ(r.Data[1]["CFBundleExecutable"], "launchd");
  EXPECT_EQ(r.Data[2]["CFBundleIdentifier"], "com.example.chat");  // by executable name
  EXPECT_EQ(r.Data[3]["CFBundleExecutable"], "SpringBoard");
  // Of the four processes two are flagged as applications, and the filter keeps those.
  auto only = apps_.ListProcessDetail(true);
  EXPECT_EQ(only.Data.size(), 2u);

  // A device the instruments reached through a tunnel: the app list takes a
  // fresh device of the selection, not the tunnel (which offers no services here).
  instruments_through_a_tunnel();
  auto tunnelled = apps_.ListProcessDetail(false);
  ASSERT_EQ(tunnelled.Status, 0) << tunnelled.Error;
  EXPECT_EQ(tunnelled.Data[0]["CFBundleIdentifier"], "com.example.notes");

  // Without the installation proxy the plain processes are returned.
  sim_device().extension<devsim::services::DeviceServicesSim>().installation_proxy.control.faults.set(FaultMode::kDrop);
  auto plain = apps_.ListProcessDetail(false);
  ASSERT_EQ(plain.Status, 0) << plain.Error;
  // The key is absent here, not empty: an empty identifier means the join ran and found no app, a
  // missing one that there was no app list to join with.
  EXPECT_FALSE(plain.Data[0].contains("CFBundleIdentifier"));
}

// Runs several launches and kills on one device, so later expectations build on the earlier calls:
// killed() keeps growing, and a simulator setting changed in one step stays for the next.
TEST_F(AppsSim, LaunchEndsRunningInstancesAndKillAsksTheDevice) {
  select();
  auto r = apps_.LaunchApp("com.example.notes");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data["Pid"], 2000u);  // the new process, as the device lists it
  EXPECT_EQ(r.Data["Name"], "NotesPlus");
  // Process 101 is the instance of the app that was running at the start; the launch ended it
  // before starting the new one.
  EXPECT_EQ(killed(), std::vector<std::uint64_t>{101});
  // Not started suspended; the device ends any instance it still runs.
  {
    std::lock_guard lock(ins().mu);
    auto launches = ins().calls_of(device::instruments::words::kLaunchSelector);
    ASSERT_EQ(launches.size(), 1u);
    ASSERT_EQ(launches[0].arguments.size(), 5u);
    device::dtx::Dict options;
    options.add("KillExisting", std::uint64_t{1});
    options.add("StartSuspendedKey", std::uint64_t{0});
    // The dictionary is compared as a whole, so an additional option would fail the test too.
    EXPECT_EQ(launches[0].arguments[4], device::dtx::Dynamic(options));
  }

  // The instruments reached the device through a tunnel: the app is still
  // looked up (over a fresh device of the selection) and its instance ended.
  instruments_through_a_tunnel();
  auto tunnelled = apps_.LaunchApp("com.example.notes");
  ASSERT_EQ(tunnelled.Status, 0) << tunnelled.Error;
  // The second launch ended process 2000, the one the first launch had started; 101 is still there
  // from before.
  EXPECT_EQ(killed(), (std::vector<std::uint64_t>{101, 2000}));

  {
    std::lock_guard lock(ins().mu);
    // The launch then reports a process id that the process list read afterwards does not contain.
    ins().launched_exit_at_once = true;
  }
  auto gone = apps_.LaunchApp("com.example.notes");
  EXPECT_EQ(gone.Status, 0);
  // Success without data: the app was started, but there is no process left to describe.
  EXPECT_TRUE(gone.Data.is_null());

  EXPECT_EQ(apps_.KillApp(102).Status, 0);
  // No process has this id, and the device's own words for it reach the caller in the error.
  auto missing = apps_.KillApp(4242);
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Error.find("No such process"), std::string::npos) << missing.Error;

  // A device that refuses the channel: the call fails naming the service.
  {
    std::lock_guard lock(ins().mu);
    // Added last, because no later kill or launch on this device would get its channel.
    ins().refused_channels.insert(std::string(device::instruments::words::kProcessControlChannel));
  }
  // The process id does not matter here, as the call fails on the channel.
  auto refused = apps_.KillApp(1);
  EXPECT_EQ(refused.Status, 1);
  EXPECT_NE(refused.Error.find(device::instruments::words::kProcessControlChannel), std::string::npos) << refused.Error;
}

// Walks one device through the sources of an icon in turn: the device itself, the remembered
// answers, the App Store cache file, and finally a connection that breaks during a forced fetch.
TEST_F(AppsSim, IconsAreFetchedOnceAndATransportErrorStopsFetching) {
  select();
  // Two apps have an icon on the device and the third has none, so one call shows both outcomes.
  auto r = apps_.GetAppIcons({"com.example.notes", "com.example.chat", "com.example.none"}, false);
  ASSERT_EQ(r.Status, 0);
  std::string url = r.Data["icons"]["com.example.notes"];
  EXPECT_TRUE(url.starts_with(kIconPathPrefix)) << url;
  // The part after the prefix names the stored file, which is read here to check that the address
  // leads to a real image.
  std::ifstream icon(icon_file_path(url.substr(kIconPathPrefix.size())), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(icon)), {});
  EXPECT_TRUE(bytes.starts_with("\x89PNG"));
  // The file name is derived from the image bytes, so computing it again from the file must give
  // the last part of the address.
  EXPECT_EQ(url.substr(url.rfind('/') + 1), icon_file_name(as_bytes(bytes)));
  EXPECT_FALSE(r.Data["icons"].contains("com.example.none"));
  EXPECT_EQ(r.Data["pending"], nlohmann::json{"com.example.none"});  // asked of the App Store
  // The lookup (the store is unreachable here) ends with the app done, without an icon.
  auto update = ui_->wait_for("appIconUpdate");
  ASSERT_TRUE(update);
  // The app is reported as done even though no icon was found, so the page can stop waiting for
  // it.
  EXPECT_EQ((*update)["done"], nlohmann::json{"com.example.none"});
  EXPECT_TRUE((*update)["icons"].empty());
  auto& sb = sim_device().extension<devsim::services::DeviceServicesSim>().springboard;
  // The device's "no icon" is remembered: the device is not asked again, the
  // App Store is (it answered nothing).
  std::size_t asked = sb.control.requests().size();
  {
    std::lock_guard lock(ui_->mu);
    // Empties the record so that the wait further down cannot be satisfied by the update already
    // received.
    ui_->events.clear();
  }
  auto none = apps_.GetAppIcons({"com.example.none"}, false);
  EXPECT_TRUE(none.Data["icons"].empty());
  // The remembered answer spares only the device; the app is still pending because the store is
  // asked once more.
  EXPECT_EQ(none.Data["pending"], nlohmann::json{"com.example.none"});
  ASSERT_TRUE(ui_->wait_for("appIconUpdate"));
  EXPECT_EQ(sb.control.requests().size(), asked);
  // An App Store icon found once answers after a restart (the cache read anew).
  {
    // Writes the cache file by hand. The block closes the stream before the resets below, so the
    // complete file is there when it is read.
    std::filesystem::create_directories(core::powerlog_dir());
    std::ofstream cache(join_path(core::powerlog_dir(), kAppStoreCacheFile));
    cache << R"({"com.example.none":{"name":"None","icon":"data:image/png;base64,iVBORw0KGgo=","artUrl":"",)"
             R"("notFound":false,"ts":1}})";
  }
  reset_app_store_ForTesting();
  // The address is as unreachable as before, so an icon in the next answer can only come from the
  // file.
  set_app_store_ForTesting(AppStoreTestConfig{"https://127.0.0.1:1/lookup?", "", {}, {}});
  // Dropping the icon cache as well makes the following call start from what is on disk, as a new
  // program run would.
  reset_icon_cache_ForTesting();
  auto from_store = apps_.GetAppIcons({"com.example.none"}, false);
  ASSERT_TRUE(from_store.Data["icons"].contains("com.example.none")) << from_store.Data.dump();
  EXPECT_TRUE(from_store.Data["pending"].is_null());

  // The device has no generic image here, so each exchange asks for it first.
  sb.control.faults.set(FaultMode::kDrop, 2);
  auto cached = apps_.GetAppIcons({"com.example.notes"}, false);
  // The four are the reference image and the three apps of the first call; the calls since then
  // added none.
  EXPECT_EQ(sb.control.requests().size(), 4u);  // nothing asked again
  // Forced, so the stored icons do not spare the device, and the connection breaks on the way. The
  // third app has not been fetched before and has nothing stored to fall back on.
  auto forced = apps_.GetAppIcons({"com.example.notes", "com.example.chat", "com.example.maps"}, true);
  EXPECT_TRUE(forced.Data["icons"].contains("com.example.notes"));
  // The stored icon stands in for the one the broken connection did not bring.
  EXPECT_TRUE(forced.Data["icons"].contains("com.example.chat"));
  // Only the app without any icon is pending; the two with one, new or stored, are answered.
  EXPECT_EQ(forced.Data["pending"], (nlohmann::json{"com.example.maps"}));
  sb.control.faults.clear();
  auto later = apps_.GetAppIcons({"com.example.maps"}, false);
  // A broken connection says nothing about the icon, so the app is asked for again once the fault
  // is cleared and its icon arrives.
  EXPECT_TRUE(later.Data["icons"].contains("com.example.maps"));  // not remembered as icon-less
}

// Selecting a device is enough to start fetching its icons; the page asks for nothing here.
TEST_F(AppsSim, SelectingADevicePrefetchesItsIconsAsHotUpdates) {
  devices::DeviceOpeners openers;
  openers.prefetch_icons = prefetch_device_icons;  // as the application wires it
  // Installed before select(), because the selection is what calls the opener. The stores are
  // passed on so that the access keeps its state.
  use_access(
      std::make_shared<const devices::DeviceAccess>(devices::AccessConfig{}, std::move(openers), access_->stores()));
  auto& sb = sim_device().extension<devsim::services::DeviceServicesSim>().springboard;
  select();
  // Events without the key count as not hot, so other icon updates are passed over while waiting.
  auto hot = ui_->wait_for("appIconUpdate", [](const nlohmann::json& e) { return e.value("hot", false); });
  ASSERT_TRUE(hot);
  // No request is being answered, so there is no list of finished apps, unlike the update that
  // follows GetAppIcons.
  EXPECT_FALSE(hot->contains("done"));
  ASSERT_TRUE((*hot)["icons"].contains("com.example.notes")) << hot->dump();
  std::string url = (*hot)["icons"]["com.example.notes"];
  EXPECT_TRUE(url.starts_with(kIconPathPrefix)) << url;
  for (int i = 0; i < 500 && prefetch_running_ForTesting(kUdid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The loop gives up after 500 waits of 20 ms, about 10 s. Without this check a slow prefetch
  // could still add requests after they are counted below.
  ASSERT_FALSE(prefetch_running_ForTesting(kUdid));
  // The icons are now answered from the cache: the device is not asked again.
  std::size_t asked = sb.control.requests().size();
  auto r = apps_.GetAppIcons({"com.example.notes"}, false);
  // The same address shows that the prefetch and the direct request share one stored icon.
  EXPECT_EQ(r.Data["icons"]["com.example.notes"], url);
  EXPECT_EQ(sb.control.requests().size(), asked);
  // A second selection once it ended starts another prefetch, which finds nothing to fetch.
  std::size_t updates = ui_->named("appIconUpdate").size();
  select();
  // Waits for the second prefetch to end, as an update it sent late would otherwise escape the
  // count.
  for (int i = 0; i < 500 && prefetch_running_ForTesting(kUdid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ui_->named("appIconUpdate").size(), updates);  // nothing changed, nothing reported (the selection itself is announced)
}

TEST_F(AppsSim, PrefetchDoesNothingWithoutTheSelectedDevice) {
  // Called directly rather than through a selection, with the udid of a device that is connected
  // but not selected.
  prefetch_device_icons(*access_, kUdid);  // nothing selected
  for (int i = 0; i < 500 && prefetch_running_ForTesting(kUdid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto& sb = sim_device().extension<devsim::services::DeviceServicesSim>().springboard;
  // The icon service received no request, which shows that the prefetch ended before it asked for
  // an icon.
  EXPECT_TRUE(sb.control.requests().empty());
  prefetch_device_icons(*access_, "../evil");
  // Checked at once, without a wait: for a text like this one no prefetch is left running when the
  // call returns.
  EXPECT_FALSE(prefetch_running_ForTesting("../evil"));
}

// The device answers with a generic image for apps that have no icon of their own; an icon equal
// to the reference image must count as none.
TEST_F(AppsSim, TheDevicesGenericImageIsNoIcon) {
  auto& sb = sim_device().extension<devsim::services::DeviceServicesSim>().springboard;
  {
    std::lock_guard lock(sb.mu);
    // Gives the reference identifier the chat app's image, so the two compare equal. It has to
    // happen before the first fetch, because the reference image is asked for once and then kept.
    sb.icons[std::string(kReferenceIconBundleId)] = sb.icons.at("com.example.chat");
  }
  select();
  auto r = apps_.GetAppIcons({"com.example.notes", "com.example.chat"}, false);
  EXPECT_TRUE(r.Data["icons"].contains("com.example.notes"));
  EXPECT_FALSE(r.Data["icons"].contains("com.example.chat"));
  EXPECT_EQ(r.Data["pending"], nlohmann::json{"com.example.chat"});
  // Waits until the lookup of the pending app has ended before the requests are counted.
  ASSERT_TRUE(ui_->wait_for("appIconUpdate"));
  std::size_t asked = sb.control.requests().size();
  EXPECT_EQ(asked, 3u);  // the reference image once, then each app
  auto again = apps_.GetAppIcons({"com.example.chat"}, false);
  // Remembered as icon-less: the device is not asked again, the App Store is.
  EXPECT_EQ(again.Data["pending"], nlohmann::json{"com.example.chat"});
  EXPECT_EQ(sb.control.requests().size(), asked);
  (void)apps_.GetAppIcons({"com.example.chat"}, true);  // only the requests it makes count here
  // Forcing skips the remembered answer for the app but not the kept reference image, hence one
  // more request and not two.
  EXPECT_EQ(sb.control.requests().size(), asked + 1);  // forced; the reference image is not asked again
}

// Icons fetched from one device serve as the answer when none is selected.
TEST_F(AppsSim, WithoutADeviceOtherDevicesIconsAnswer) {
  select();
  auto r = apps_.GetAppIcons({"com.example.notes"}, false);
  std::string url = r.Data["icons"]["com.example.notes"];
  // Default stores instead of the old ones: the selection is gone, while the icons already on disk
  // remain.
  use_access(std::make_shared<const devices::DeviceAccess>());  // a program run with nothing selected
  auto other = apps_.GetAppIcons({"com.example.notes", "com.example.unknown"}, false);
  EXPECT_EQ(other.Data["icons"]["com.example.notes"], url);
  // An app that no device has supplied an icon for is left to the App Store, as it would be with a
  // device.
  EXPECT_EQ(other.Data["pending"], nlohmann::json{"com.example.unknown"});
}

namespace pw = device::services::profile_service;

// Writes a minimal profile, with identifier and display name only, and returns its path. The
// identifier names the file, so two profiles in one folder need different identifiers.
std::string profile_file(const std::string& dir, const std::string& id, const std::string& name) {
  std::string path = dir + "/" + id + ".mobileconfig";
  plist::Dictionary d;
  d.add(std::string(pw::kPayloadIdentifier), plist::make_string(id));
  d.add(std::string(pw::kPayloadDisplayName), plist::make_string(name));
  auto bytes = MUST(plist::encode_plist(plist::Value(d), plist::Encoding::kXml));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Counts profiles through the whole run: two at the start, three after the install, one after the
// removal of two.
TEST_F(AppsSim, ProfilesListInstallCheckRemove) {
  select();
  auto list = profiles_.GetProFileList();
  ASSERT_EQ(list.Status, 0) << list.Error;
  ASSERT_EQ(list.Data.size(), 2u);
  EXPECT_EQ(list.Data[0]["PayloadDisplayName"], "Office Wi-Fi");

  ASSERT_EQ(profiles_.InstallProFile(profile_file(dir_.path(), "com.example.debug", "System Debug Profile")).Status, 0);
  EXPECT_EQ(profiles_.CheckProFile("System Debug Profile").Status, 0);
  // The display name is compared exactly, so a different case is another profile.
  EXPECT_EQ(profiles_.CheckProFile("system debug profile").Status, 1);
  EXPECT_EQ(profiles_.CheckProFile("com.example.debug").Status, 1);  // the identifier does not count
  auto missing = profiles_.InstallProFile(dir_.file("nothing.mobileconfig"));
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Error.find("cannot read"), std::string::npos);

  // The unknown identifier stands in the middle to show that a failure does not stop the removal
  // of those after it.
  auto partial = profiles_.RemoveProFile({"com.example.wifi", "com.example.unknown", "com.example.vpn"});
  EXPECT_EQ(partial.Status, 1);
  EXPECT_NE(partial.Error.find("profile removal failed for 1 profiles: [com.example.unknown]"), std::string::npos)
      << partial.Error;
  // Data carries the localized text for the user, while Error names the identifiers that failed.
  EXPECT_EQ(partial.Data, i18n::localize("profile_remove_fail"));
  EXPECT_EQ(profiles_.GetProFileList().Data.size(), 1u);
  // With a device selected an empty list is a success with nothing to do; without one the same
  // call fails, as the first test shows.
  EXPECT_EQ(profiles_.RemoveProFile({}).Status, 0);

  // InstallProfile takes the name of a known profile, not a file, and answers any other name with
  // its own message.
  auto unknown = profiles_.InstallProfile("Other");
  EXPECT_EQ(unknown.Status, 1);
  EXPECT_EQ(unknown.Data, i18n::localize("profile_unknown"));
}

// The frame of the message is translated, while the device's reason is inserted unchanged, so the
// same English sentence appears in both languages.
TEST_F(AppsSim, ARefusedProfileShowsTheDevicesReasonInTheUsersLanguage) {
  select();
  const std::string file = dir_.file("broken.mobileconfig");
  std::ofstream(file) << "not a property list";
  const std::string reason = "The profile could not be installed: it is not a valid configuration profile.";
  std::string texts[2];
  int i = 0;
  for (const char* language : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(i18n::select_language(language));
    auto r = profiles_.InstallProFile(file);
    ASSERT_EQ(r.Status, 1);
    texts[i] = r.Data.get<std::string>();
    // The macro evaluates its argument once, so i advances by one per language and the texts land
    // in slots 0 and 1.
    EXPECT_EQ(texts[i++], i18n::format_message(i18n::localize("profile_install_refused"), {reason})) << r.Error;
    EXPECT_NE(r.Error.find(reason), std::string::npos) << r.Error;
  }
  EXPECT_NE(texts[0], texts[1]);
  // A percent sign left in the text would mean that a placeholder was not filled.
  EXPECT_EQ(texts[0].find("%"), std::string::npos);
  ASSERT_TRUE(i18n::select_language("en-US"));
  // Two is the count the scenario starts with, so neither refused attempt left anything behind.
  EXPECT_EQ(profiles_.GetProFileList().Data.size(), 2u) << "nothing was installed";
}

// A list that cannot be read must not be taken for a list without the profile.
TEST_F(AppsSim, FailedProfileListIsTheErrorNotAMissingProfile) {
  select();
  sim_device().extension<devsim::apps::AppServicesSim>().profiles.control.faults.set(FaultMode::kDrop);
  // The scenario does have this profile, so "not installed" would be a wrong answer and not just
  // an imprecise one.
  auto check = profiles_.CheckProFile("Office Wi-Fi");
  EXPECT_EQ(check.Status, 1);
  EXPECT_EQ(check.Error.find(kProfileNotInstalled), std::string::npos) << check.Error;
  EXPECT_EQ(profiles_.GetProFileList().Status, 1);
}

TEST_F(AppsSim, ProfileDownloadIsHttpsOnly) {
  select();
  // TearDown sets the ordinary download address back, also when an expectation below fails.
  set_profile_download_ForTesting(ProfileDownloadConfig{"http://127.0.0.1:9/get?", ""});
  auto r = profiles_.InstallProfile("BatteryLife");
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("HTTPS only"), std::string::npos) << r.Error;
  // The name is form-encoded so that it cannot end the parameter or start another: the space
  // becomes +, the slash %2F and the ampersand %26.
  EXPECT_EQ(profile_download_query("a b/c&d"), "http://127.0.0.1:9/get?path=a+b%2Fc%26d");
}

}  // namespace
}  // namespace tobrin::services::apps
