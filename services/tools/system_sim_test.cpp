// DeviceSystemService and PcFileService against the simulator: screenshot series, the screenshot folder,
// Developer Mode and disk images, settings, location simulation.
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "base/file_util.h"
#include "http/testing/https_test_support.h"
#include "core/data_folders.h"
#include "device/ddi/mounter_words.h"
#include "device/instruments/instruments_words.h"
#include "device/services/location_simulation_words.h"
#include "services/tools/http/geocode.h"
#include "services/tools/pc_file_service.h"
#include "services/devices/testing/sim_fixture.h"
#include "services/tools/system_service.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/ddi/mounter_sim.h"
#include "testing/devsim/instruments/instruments_sim.h"
#include "testing/test_util/scoped_cwd.h"
#include "testing/test_util/scoped_env.h"
#include "testing/test_util/sentinel_folder.h"

namespace tobrin::services::tools {
namespace {

namespace fs = std::filesystem;
namespace ins_words = device::instruments::words;

// The geocoding providers at a local HTTPS server.
http::GeocodeConfig local_geocoding(const std::string& base, const std::string& ca_file) {
  http::GeocodeConfig c;
  c.primary_prefix = base + "/primary?address=";
  c.fallback_prefix = base + "/fallback?key=";
  c.client.ca_file = ca_file;
  c.client.proxy_from_environment = false;
  c.client.total_timeout = std::chrono::seconds(5);
  return c;
}

class SystemSim : public devices::testing::DeviceSim {
 protected:
  virtual std::string version() { return "16.5"; }
  void SetUp() override {
    auto s = scenario();
    auto& values = s.devices.front().values[""];
    if (auto* v = values.find("ProductVersion")) {
      *v = plist::make_string(version());
    } else {
      values.add("ProductVersion", plist::make_string(version()));
    }
    start(s);
    install_selected_device_provider(access_);
    DevImagesConfig cfg;
    cfg.retry_step = std::chrono::milliseconds(20);
    cfg.on_wait = [this](int attempt, std::chrono::milliseconds wait) {
      std::lock_guard lock(waits_mu_);
      waits_.emplace_back(attempt, wait.count());
    };
    // Nothing is downloaded: the store asks a closed local port and falls
    // back to the files the tests put in place.
    cfg.store.classic_image_base = "http://127.0.0.1:1/";
    cfg.store.signature_base = "http://127.0.0.1:1/";
    cfg.store.personalized_base = "http://127.0.0.1:1/";
    cfg.store.archive_url = "http://127.0.0.1:1/ddi27.zip";
    sys_.emplace(access_, cfg);
  }
  void TearDown() override {
    core::set_selected_device_provider({});
    devices::testing::DeviceSim::TearDown();
  }
  devsim::ddi::MounterSim& mounter() { return device().extension<devsim::ddi::MounterSim>(); }
  devsim::instruments::InstrumentsSim& ins() { return device().extension<devsim::instruments::InstrumentsSim>(); }
  std::size_t calls_of(std::string_view selector) {
    std::lock_guard lock(ins().mu);
    return ins().calls_of(selector).size();
  }
  Bytes screen() {
    std::lock_guard lock(ins().mu);
    return ins().screenshot();
  }
  std::vector<std::pair<int, long>> waits() {
    std::lock_guard lock(waits_mu_);
    return waits_;
  }

  std::optional<DeviceSystemService> sys_;
  PcFileService pcfs_;
  std::mutex waits_mu_;
  std::vector<std::pair<int, long>> waits_;
};

TEST_F(SystemSim, EveryDeviceMethodNeedsASelectedDevice) {
  for (const auto& r : {sys_->SaveScreenshot(1, 1), sys_->CheckDevMode(), sys_->RevealDevMode(), sys_->GetMountedImages(),
                        sys_->MountedImages(), sys_->Reboot(), sys_->WirelessGetting(), sys_->WirelessSetting(true),
                        sys_->SetDeviceName("x"), sys_->SetLocation("1", "2"), sys_->Adddress2GPS("x"),
                        sys_->StopSimulation(), pcfs_.ListPCDir("")}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Error.find("no device selected"), std::string::npos) << r.Error;
  }
}

// ---- screenshots ----

TEST_F(SystemSim, ASeriesWritesNamedPicturesAndAnnouncesEach) {
  select();
  auto r = sys_->SaveScreenshot(3, 1);
  ASSERT_EQ(r.Status, 0) << r.Error;
  auto events = ui_->named("event_Message");
  ASSERT_EQ(events.size(), 3u);
  std::string folder = *core::screenshot_folder_for(udid_);
  std::set<std::string> names;
  for (const auto& [n, p] : events) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"Name", "Path", "UDID"}));
    std::string name = p["Name"];
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{14}\.\d{9}\.png)"))) << name;
    EXPECT_EQ(p["Path"], folder + "/" + name);
    EXPECT_EQ(p["UDID"], udid_);
    const Bytes png = screen();
    EXPECT_EQ(read_file(p["Path"].get<std::string>()), std::string(png.begin(), png.end()));
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 3u);
  auto list = pcfs_.ListPCDir("");
  ASSERT_EQ(list.Status, 0) << list.Error;
  ASSERT_EQ(list.Data.size(), 3u);
  EXPECT_EQ(list.Data[0]["Name"], *names.begin());
  EXPECT_EQ(list.Data[0]["Size"], screen().size());
  EXPECT_EQ(calls_of(ins_words::kScreenshotSelector), 3u);
  EXPECT_EQ(list.Data[0]["IsDir"], false);
  EXPECT_EQ(list.Data[0]["RPath"], list.Data[0]["Path"]);
}

// A first start leaves the data path empty until the settings dialog is
// saved; a screenshot series then writes into the product folder beside
// config.yaml, and nothing into the process's working folder.
class FreshConfigSim : public SystemSim {
 protected:
  void SetUp() override {
    SystemSim::SetUp();
    fs::create_directories(home_);
    auto config = core::setup_config(home_);
    ASSERT_TRUE(config) << config.error().text();
    config_ = std::move(*config);
  }
  void TearDown() override {
    config_ = {};
    SystemSim::TearDown();
  }
  fs::path home_ = dir_.path() / "home";
  test_util::ScopedEnv home_env_{"HOME", home_.string()};
  core::Config config_;
};

TEST_F(FreshConfigSim, ScreenshotsGoToTheProductFolderNotTheWorkingFolder) {
  select();
  ASSERT_EQ(config_.store->get(core::kDataPathKey), "");
  const fs::path work = dir_.path() / "work";
  fs::create_directories(work / "empty");
  ASSERT_TRUE(write_file_atomic(work / "mine.txt", std::string_view("mine")));
  const auto before = test_util::folder_snapshot(work);
  {
    test_util::ScopedCwd cwd(work);
    auto r = sys_->SaveScreenshot(1, 1);
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  auto events = ui_->named("event_Message");
  ASSERT_EQ(events.size(), 1u);
  const std::string path = events[0].second["Path"];
  EXPECT_EQ(fs::path(path).parent_path(), home_ / "tobrin" / "screenshots" / udid_);
  EXPECT_TRUE(fs::is_regular_file(path)) << path;
  EXPECT_EQ(test_util::folder_snapshot(work), before);
}

TEST_F(SystemSim, CountZeroWritesNothingAndSecondRunIsBusy) {
  select();
  ASSERT_EQ(sys_->SaveScreenshot(0, 1).Status, 0);
  EXPECT_TRUE(ui_->named("event_Message").empty());
  EXPECT_TRUE(fs::exists(*core::screenshot_folder_for(udid_)));

  std::thread long_run([&] { EXPECT_EQ(sys_->SaveScreenshot(1000, 60000).Status, 0); });
  for (int i = 0; i < 1000 && calls_of(ins_words::kScreenshotSelector) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(calls_of(ins_words::kScreenshotSelector), 1u);
  for (const char* language : {"en-US", "zh-CN"}) {
    ASSERT_TRUE(i18n::select_language(language));
    auto busy = sys_->SaveScreenshot(1, 1);
    EXPECT_EQ(busy.Status, 1);
    EXPECT_NE(busy.Error.find("already running"), std::string::npos);
    EXPECT_EQ(busy.Data, i18n::localize_in(language, "screenshot_series_running")) << language;
  }
  ASSERT_TRUE(i18n::select_language("en-US"));
  EXPECT_EQ(calls_of(ins_words::kScreenshotSelector), 1u) << "the refused runs asked the device nothing";
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(sys_->ScreenshotListenerClose().Status, 0);
  long_run.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(ui_->named("event_Message").size(), 1u);
  EXPECT_FALSE(sys_->GetScreenshotFlagClose());
  sys_->SetScreenshotFlagClose(true);
  EXPECT_TRUE(sys_->GetScreenshotFlagClose());
  // A run clears the flag when it starts.
  EXPECT_EQ(sys_->SaveScreenshot(1, 1).Status, 0);
  EXPECT_EQ(ui_->named("event_Message").size(), 2u);
}

TEST_F(SystemSim, ACaptureFailureEndsTheRunKeepingEarlierPictures) {
  select();
  ASSERT_EQ(sys_->SaveScreenshot(1, 1).Status, 0);
  {
    // The next connection: its channel request and first capture are
    // answered, then the device hangs up.
    std::lock_guard lock(ins().mu);
    ins().fault = devsim::dtx::Fault::kHangUp;
    ins().fault_after_calls = 2;
  }
  auto r = sys_->SaveScreenshot(3, 1);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("take screenshot"), std::string::npos) << r.Error;
  EXPECT_EQ(pcfs_.ListPCDir("").Data.size(), 2u);
  EXPECT_EQ(ui_->named("event_Message").size(), 2u);
}

TEST_F(SystemSim, ARefusedScreenshotChannelIsTheRunsError) {
  select();
  {
    std::lock_guard lock(ins().mu);
    ins().refused_channels.insert(std::string(ins_words::kScreenshotChannel));
  }
  auto r = sys_->SaveScreenshot(2, 1);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find(std::string(ins_words::kScreenshotChannel)), std::string::npos) << r.Error;
  EXPECT_TRUE(ui_->named("event_Message").empty());
  EXPECT_TRUE(pcfs_.ListPCDir("").Data.empty());
}

TEST_F(SystemSim, RenameAndDeleteActOnlyOnScreenshots) {
  select();
  ASSERT_EQ(sys_->SaveScreenshot(2, 1).Status, 0);
  auto list = pcfs_.ListPCDir("").Data;
  std::string a = list[0]["Path"], b = list[1]["Path"];
  std::string folder = fs::path(a).parent_path().string();
  ASSERT_EQ(pcfs_.RenameScreenshot(a, "  holiday.png  ").Status, 0);
  EXPECT_TRUE(fs::exists(folder + "/holiday.png"));
  for (std::string bad : std::initializer_list<std::string>{"..", ".", "", "a/b.png", "a:b.png", "a*b", "x?y", "q\"", "<", ">", "|", "back\\slash",
                          std::string("nul\0x", 5), "tab\there", "bel\a.png", "esc\x1b[2J.png", "\x01", "unit\x1f",
                          "del\x7f"}) {
    auto r = pcfs_.RenameScreenshot(b, bad);
    EXPECT_EQ(r.Status, 1) << bad;
    EXPECT_EQ(r.Data, "File name cannot contain \\ / : * ? \" < > | and cannot be . or ..") << bad;
  }
  auto exists = pcfs_.RenameScreenshot(b, "holiday.png");
  EXPECT_EQ(exists.Data, "A file or folder with this name already exists");
  EXPECT_TRUE(fs::exists(b));
  ASSERT_EQ(pcfs_.RenameScreenshot(folder + "/holiday.png", "HOLIDAY.png").Status, 0);
  EXPECT_TRUE(fs::exists(folder + "/HOLIDAY.png"));

  std::string outside = pc("outside.png");
  ASSERT_TRUE(write_file_atomic(outside, std::string_view("x")));
  EXPECT_EQ(pcfs_.DeleteScreenshot(outside).Status, 1);
  EXPECT_EQ(pcfs_.RenameScreenshot(outside, "y.png").Status, 1);
  EXPECT_TRUE(fs::exists(outside));
  fs::create_symlink(outside, folder + "/link.png");
  EXPECT_EQ(pcfs_.DeleteScreenshot(folder + "/link.png").Status, 1);
  EXPECT_EQ(pcfs_.DeleteScreenshot(folder + "/../" + fs::path(folder).filename().string() + "/HOLIDAY.png").Status, 0);
  ASSERT_EQ(pcfs_.DeleteScreenshot(b).Status, 0);
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(outside));
}

// A path that is not a regular file directly in a device's folder of the
// screenshot folder is refused by both calls with the message that says so,
// in the user's language; nothing it names, in the folder or beside it, changes.
TEST_F(SystemSim, DeleteAndRenameRefuseWhatIsNotAPictureOfTheScreenshotFolder) {
  const fs::path root = core::screenshot_dir();
  const fs::path folder = *core::screenshot_folder_for(udid_);
  test_util::SentinelFolder sentinel(dir_.path() / "sentinel");
  const fs::path outside = sentinel.put("outside.png", "not a screenshot");
  fs::create_directories(folder / "sub");
  ASSERT_TRUE(write_file_atomic(folder / "sub" / "deep.png", std::string_view("deep")));
  ASSERT_TRUE(write_file_atomic(root / "loose.png", std::string_view("loose")));
  fs::create_directories(folder / "folder.png");
  fs::create_symlink(outside, folder / "link.png");
  fs::create_symlink(sentinel.path(), root / "linked-device");
  ASSERT_TRUE(write_file_atomic(folder / "kept.png", std::string_view("kept")));
  const auto shots_before = test_util::folder_snapshot(root);

  const struct {
    const char* name;
    fs::path path;
  } cases[] = {
      {"a file elsewhere on the PC", outside},
      {"a link in the device's folder to a file outside", folder / "link.png"},
      {"a file in a folder of the device's folder", folder / "sub" / "deep.png"},
      {"a file of the screenshot folder itself", root / "loose.png"},
      {"a folder in the device's folder", folder / "folder.png"},
      {"a file through a device folder that links outside", root / "linked-device" / "secret.txt"},
  };
  for (const auto& c : cases) {
    for (const char* language : {"en-US", "zh-CN"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + language);
      ASSERT_TRUE(i18n::select_language(language));
      for (const auto& r : {pcfs_.DeleteScreenshot(c.path.string()), pcfs_.RenameScreenshot(c.path.string(), "renamed.png")}) {
        EXPECT_EQ(r.Status, 1);
        EXPECT_EQ(r.Data, i18n::localize_in(language, "screenshot_outside_folder")) << r.Error;
        EXPECT_NE(r.Error.find(std::string(kErrNotAScreenshot)), std::string::npos) << r.Error;
      }
    }
  }
  ASSERT_TRUE(i18n::select_language("en-US"));
  EXPECT_NE(i18n::localize_in("en-US", "screenshot_outside_folder"), i18n::localize_in("zh-CN", "screenshot_outside_folder"));
  EXPECT_TRUE(sentinel.unchanged());
  EXPECT_EQ(test_util::folder_snapshot(root), shots_before);
  // The same calls still act on a picture of the folder.
  ASSERT_EQ(pcfs_.RenameScreenshot((folder / "kept.png").string(), "renamed.png").Status, 0);
  ASSERT_EQ(pcfs_.DeleteScreenshot((folder / "renamed.png").string()).Status, 0);
  EXPECT_FALSE(fs::exists(folder / "renamed.png"));
}

TEST_F(SystemSim, ListPCDirCreatesAMissingFolder) {
  std::string f = dir_.file("shots/new");
  auto r = pcfs_.ListPCDir(f);
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(r.Data.is_array() && r.Data.empty());
  EXPECT_TRUE(fs::is_directory(f));
}

TEST(FileUrlPath, Table) {
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"C:\\Data\\shots\\a b.png", "/C/Data/shots/a%20b.png"},
           {"/home/u/a#b%c.png", "/home/u/a%23b%25c.png"},
           {"rel/x.png", "/rel/x.png"},
           {"/a/北.png", "/a/%E5%8C%97.png"},
           {"/a/$&+:=@~-_.png", "/a/$&+:=@~-_.png"},
           {"/a/;,?.png", "/a/%3B%2C%3F.png"}}) {
    EXPECT_EQ(to_file_url_path(in), out) << in;
  }
}

TEST(ScreenshotNames, LocalTimeWithNanoseconds) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto t = std::chrono::sys_days{std::chrono::year{2026} / 12 / 31} + std::chrono::hours(13) + std::chrono::minutes(5) +
           std::chrono::seconds(9) + std::chrono::nanoseconds(42);
  EXPECT_EQ(screenshot_file_name(std::chrono::time_point_cast<std::chrono::system_clock::duration>(t)),
            "20261231130509.000000042.png");
}

// ---- Developer Mode and disk images ----

TEST_F(SystemSim, DevModeOffOnIOS16FailsWithTheExactWord) {
  select();
  ASSERT_EQ(sys_->CheckDevMode().Status, 0);
  {
    std::lock_guard lock(mounter().mu);
    mounter().developer_mode = false;
  }
  auto r = sys_->CheckDevMode();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Error, "dev_mode");
  EXPECT_EQ(r.Data, "Please go to Settings → Privacy & Security → turn on Developer Mode");
  ASSERT_EQ(sys_->RevealDevMode().Status, 0);
}

TEST_F(SystemSim, TransientMounterFailuresAreRetriedWithGrowingWaits) {
  select();
  {
    std::lock_guard lock(mounter().mu);
    mounter().drop_requests = 3;
    mounter().mounted.push_back({"Developer", Bytes{1, 2, 3}});
    mounter().mounted.push_back({"Personalized", Bytes{9}});
  }
  auto r = sys_->GetMountedImages();
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, nlohmann::ordered_json::array({"AQID"}));
  EXPECT_EQ(waits(), (std::vector<std::pair<int, long>>{{1, 20}, {2, 40}, {3, 60}}));
  {
    std::lock_guard lock(mounter().mu);
    mounter().drop_requests = 4;
  }
  auto four = sys_->GetMountedImages();
  EXPECT_EQ(four.Status, 1);
  EXPECT_EQ(waits().size(), 6u);
}

TEST_F(SystemSim, ANonTransientFailureIsNotRetried) {
  EXPECT_FALSE(is_transient_mount_error(Error("afc: permission denied")));
  EXPECT_TRUE(is_transient_mount_error(Error("read: Unexpected End Of Stream")));
  select();
  sim_->stop();
  auto r = sys_->GetMountedImages();
  EXPECT_EQ(r.Status, 1);
  EXPECT_TRUE(waits().empty()) << r.Error;
}

TEST_F(SystemSim, MountsTheClassicImageBelowIOS17) {
  select();
  fs::path dir = fs::path(core::mounted_images_dir()) / "16.5";
  fs::create_directories(dir);
  ASSERT_TRUE(write_file_atomic(dir / "DeveloperDiskImage.dmg", std::string(100000, 'i')));
  ASSERT_TRUE(write_file_atomic(dir / "DeveloperDiskImage.dmg.signature", std::string(128, 's')));
  auto r = sys_->MountedImages();
  ASSERT_EQ(r.Status, 0) << r.Error;
  std::lock_guard lock(mounter().mu);
  ASSERT_EQ(mounter().mounted.size(), 1u);
  EXPECT_EQ(mounter().mounted[0].type, "Developer");
  EXPECT_EQ(mounter().received, 100000u);
}

// ---- settings ----

TEST_F(SystemSim, WiFiSettingAndNameAreReadBack) {
  select();
  auto on = sys_->WirelessGetting();
  ASSERT_EQ(on.Status, 0) << on.Error;
  EXPECT_EQ(on.Data, false);
  ASSERT_EQ(sys_->WirelessSetting(true).Status, 0);
  EXPECT_EQ(sys_->WirelessGetting().Data, true);
  ASSERT_EQ(sys_->WirelessSetting(false).Status, 0);
  EXPECT_EQ(sys_->WirelessGetting().Data, false);
  device().remove_value("com.apple.mobile.wireless_lockdown", "EnableWifiConnections");
  auto missing = sys_->WirelessGetting();
  EXPECT_EQ(missing.Status, 0) << missing.Error;
  EXPECT_EQ(missing.Data, false);

  ASSERT_EQ(sys_->SetDeviceName("  小明的 iPhone ").Status, 0);
  EXPECT_EQ(device().get_value("", "DeviceName").value().as<plist::String>().value, "  小明的 iPhone ");
  devices::DeviceService ds(access_);
  auto info = ds.DeviceInfo();
  EXPECT_NE(info.Data.dump().find("小明的 iPhone"), std::string::npos);
}

TEST_F(SystemSim, RebootAsksTheDiagnosticsRelay) {
  select();
  ASSERT_EQ(sys_->Reboot().Status, 0);
  auto& diag = services().diagnostics;
  std::lock_guard lock(diag.mu);
  ASSERT_FALSE(diag.actions.empty());
  EXPECT_EQ(diag.actions.back(), "Restart");
}

// ---- location ----

TEST(LatLng, BoundsAreInclusiveAndEveryFailureIsOneError) {
  EXPECT_EQ(parse_lat_lng(" 39.9 ", " 116.4 ").value(), std::make_pair(39.9, 116.4));
  EXPECT_EQ(parse_lat_lng("90", "-180").value(), std::make_pair(90.0, -180.0));
  EXPECT_EQ(parse_lat_lng("1e-7", "-0.5").value(), std::make_pair(1e-7, -0.5));
  for (const auto& [lat, lng] : std::vector<std::pair<std::string, std::string>>{
           {"90.000001", "0"}, {"0", "180.5"}, {"abc", "0"}, {"NaN", "0"}, {"Inf", "0"}, {"", "0"}, {"1 2", "0"}}) {
    auto r = parse_lat_lng(lat, lng);
    ASSERT_FALSE(r) << lat << "," << lng;
    EXPECT_EQ(r.error().text(), "invalid coordinates");
  }
}

// Locating by address with no map key configured sends no request and tells
// the user which setting to fill; once a key is saved the lookup reaches the
// provider with it and the device gets the position.
TEST_F(SystemSim, AddressLookupSendsNothingUntilAMapKeyIsSet) {
  const fs::path pki_dir = dir_.path() / "pki";
  fs::create_directories(pki_dir);
  tobrin::http::testing::TestPki pki(pki_dir);
  tobrin::http::testing::HttpsServer provider(pki.server_cert.c_str(), pki.server_key.c_str());
  std::mutex mu;
  std::vector<std::string> asked;
  for (const char* route : {"/primary", "/fallback"}) {
    provider.server().Get(route, [&](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      asked.push_back(req.target);
      res.set_content(R"({"result":{"location":{"lng":116.4,"lat":39.9}},"geocodes":[{"location":"116.4,39.9"}]})",
                      "application/json");
    });
  }
  provider.start();
  sys_.emplace(access_, DevImagesConfig{}, local_geocoding(provider.base("https"), pki.ca_file.string()));
  select();

  auto none = sys_->Adddress2GPS("Beijing");
  EXPECT_EQ(none.Status, 1);
  EXPECT_EQ(none.Data, "Locating by address needs a map service key. Enter one under System Settings → Map service "
                       "keys (geocodePrimaryKey and geocodeFallbackKey in ~/tobrin/config.yaml)");
  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(sys_->Adddress2GPS("Beijing").Data,
            "按地址定位需要地图服务密钥，请在 系统设置 → 地图服务密钥 中填写（即 ~/tobrin/config.yaml 中的 "
            "geocodePrimaryKey 和 geocodeFallbackKey）");
  ASSERT_TRUE(i18n::select_language("en-US"));
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(asked.empty());
  }

  core::config_store()->set(core::kGeocodePrimaryKey, "pk");
  auto found = sys_->Adddress2GPS("Beijing");
  ASSERT_EQ(found.Status, 0) << found.Error;
  EXPECT_EQ(found.Data, "116.4,39.9");
  std::lock_guard lock(mu);
  EXPECT_EQ(asked, std::vector<std::string>{"/primary?address=Beijing&output=json&ak=pk"});
}

TEST_F(SystemSim, BelowIOS17TheLocationServiceGetsThePosition) {
  select();
  ASSERT_EQ(sys_->SetLocation(" 39.9 ", " 116.4 ").Status, 0);
  auto& loc = device().extension<devsim::apps::AppServicesSim>().location;
  // The service sends no reply: the simulator records the command once it has read it.
  auto received = loc.wait_for(1);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].latitude, "39.900000");
  EXPECT_EQ(received[0].longitude, "116.400000");
  auto bad = sys_->SetLocation("91", "0");
  EXPECT_EQ(bad.Data, "Invalid coordinates: latitude must be between -90 and 90, longitude between -180 and 180");
  // The stop goes to the service that set the position, not to the instruments.
  ASSERT_EQ(sys_->StopSimulation().Status, 0);
  received = loc.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].command, device::services::location_simulation::kCommandStop);
  EXPECT_EQ(calls_of(ins_words::kLocationStopSelector), 0u);
  EXPECT_EQ(calls_of(ins_words::kLocationStartSelector), 0u);
}

class System17Sim : public SystemSim {
 protected:
  std::string version() override { return "17"; }
};

TEST_F(System17Sim, ListsPersonalisedImagesAndDropsTheOldImageFolderBeforeMounting) {
  select();
  {
    std::lock_guard lock(mounter().mu);
    mounter().mounted.push_back({"Developer", Bytes{1}});
    mounter().mounted.push_back({"Personalized", Bytes{9}});
  }
  EXPECT_EQ(sys_->GetMountedImages().Data, nlohmann::ordered_json::array({"CQ=="}));
  fs::path dir = core::mounted_images_dir();
  fs::create_directories(dir / "ddi15/inner");
  ASSERT_TRUE(write_file_atomic(dir / "ddi15.zip", std::string_view("zip")));
  auto r = sys_->MountedImages();
  EXPECT_EQ(r.Status, 1);  // nothing to download from
  EXPECT_FALSE(fs::exists(dir / "ddi15"));
  EXPECT_FALSE(fs::exists(dir / "ddi15.zip"));
}

}  // namespace
}  // namespace tobrin::services::tools
