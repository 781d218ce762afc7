// The listings through the service as the pages call them: the selected
// device of the simulator, its store folder under the data folder, and every
// failure read as the catalogue's message in both languages.
#include "services/powerlog/powerlog_service.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/data_folders.h"
#include "services/devices/device_service.h"
#include "services/devices/session.h"
#include "services/powerlog/testing/stores.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;

class PowerlogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), devsim::default_scenario()));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
    auto store = std::make_shared<core::ConfigStore>(dir_.file("config.yaml"));
    store->set(core::kDataPathKey, dir_.file("data"));
    core::set_config_store(store);
  }
  void TearDown() override {
    sim_->stop();
    EXPECT_TRUE(i18n::select_language("zh-CN"));
  }
  void select() {
    devices::DeviceService ds(access_);
    auto list = ds.ListDevices();
    ASSERT_EQ(list.Status, 0) << list.Error;
    auto r = ds.SelectDeviceById(list.Data["DeviceList"][0]["DeviceID"].get<std::int64_t>());
    ASSERT_EQ(r.Status, 0) << r.Error;
  }
  fs::path folder() const {
    return fs::path(core::powerlog_dir()) / devsim::default_scenario().devices.front().udid;
  }
  void expect_message(const std::function<core::ApiResult()>& call, const char* id) {
    std::string texts[2];
    const char* languages[2] = {"en-US", "zh-CN"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(i18n::select_language(languages[i]));
      core::ApiResult r = call();
      ASSERT_EQ(r.Status, 1) << id;
      EXPECT_EQ(r.Data, i18n::localize(id)) << id << ": " << r.Error;
      texts[i] = r.Data.get<std::string>();
    }
    EXPECT_NE(texts[0], texts[1]) << id;
  }

  // One tree of device_archives.py in the selected device's store.
  void write_archives(const char* tree) {
    auto r = test_util::run_program(
        {"/usr/bin/python3", TOBRIN_POWERLOG_TESTING "/device_archives.py", folder().string(), tree});
    ASSERT_EQ(r.exit_code, 0) << tree;
  }
  // The rows of one table through the user-app call, as the app pages ask for them.
  nlohmann::ordered_json user_app_rows(const std::string& date, const std::string& table) {
    auto r = service_.QueryMultiRawUserApps(date, {table});
    EXPECT_EQ(r.Status, 0) << r.Error;
    return r.Data.contains(table) ? r.Data[table] : nlohmann::ordered_json::array();
  }

  // An App Store that knows no app (nothing leaves the machine) and keeps
  // the country it was told last.
  struct AppStore {
    std::string country = "us";
  };
  static AppStoreNames names_of(const std::shared_ptr<AppStore>& store) {
    return {[store](const std::string& country) { store->country = country; },
            [](const std::vector<std::string>&, const std::string&) { return std::map<std::string, std::string>{}; }};
  }

  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  std::shared_ptr<AppStore> app_store_ = std::make_shared<AppStore>();
  devices::DeviceAccessPtr access_ = std::make_shared<const devices::DeviceAccess>();
  PowerlogService service_{access_, names_of(app_store_)};
};

constexpr double kMay1Tokyo = 1714489200;  // 2024-05-01 00:00 at UTC+9
constexpr double kHour = 3600;
const std::string kRunTime = "PLAppTimeService_Aggregate_AppRunTime";

double number_of(const nlohmann::ordered_json& v) { return v.is_string() ? std::stod(v.get<std::string>()) : v.get<double>(); }

TEST_F(PowerlogServiceTest, FailuresReadAsTheCatalogueMessages) {
  auto dates = [&] { return service_.ListPLSQLDates(); };
  auto info = [&] { return service_.ListPLSQLDateInfo(); };
  expect_message(dates, "not_select_device");
  select();
  expect_message(dates, "powerlog_data_dir_missing");
  expect_message(info, "powerlog_data_dir_missing");
  fs::create_directories(folder());
  std::ofstream(folder() / "powerlog_2024-05-01_A.PLSQL.gz") << "";
  expect_message(dates, "powerlog_no_plsql_data");
  expect_message(info, "powerlog_no_plsql_data");
}

TEST_F(PowerlogServiceTest, DatesAndDateInfoOfTheSelectedDevice) {
  select();
  fs::create_directories(folder());
  testing::make_store_db(folder() / "powerlog_2024-05-01_09-41_A.PLSQL",
                         {{"tables", {{"PLBatteryAgent_EventBackward_Battery",
                                       testing::timed_table({1714521600 + 3600, 1714521600 + 26 * 3600})}}}});
  auto dates = service_.ListPLSQLDates();
  ASSERT_EQ(dates.Status, 0) << dates.Error;
  EXPECT_EQ(dates.Data.dump(), R"(["2024-05-01","2024-05-02"])");
  auto info = service_.ListPLSQLDateInfo();
  ASSERT_EQ(info.Status, 0) << info.Error;
  EXPECT_EQ(info.Data.dump(),
            R"([{"archiveDate":"2024-05-01","dataMin":"2024-05-01 01:00:00","dataMax":"2024-05-02 02:00:00"}])");
}

// The battery detail goes out as written text: the envelope has the bytes the
// tree of the same rows gave, non-numbers as null and texts escaped.
TEST_F(PowerlogServiceTest, BatteryDetailEnvelopeHasTheTreesBytes) {
  select();
  fs::create_directories(folder());
  testing::make_store_db(
      folder() / "powerlog_2024-05-01_A.PLSQL",
      {{"tables",
        {{"PLBatteryAgent_EventBackward_Battery",
          {{"columns", {"ID integer primary key", "timestamp real", "Level text", "Voltage real", "Temperature text",
                        "IsCharging text"}},
           {"rows", {{1, 1714521600 + 60, "inf", 3850.5, "1e999", "say \"\u4e2d\"\n"}, {2, 1714521600 + 120, "57", 1e-5, "nan", nullptr}}}}}}}});
  auto r = service_.GetBatteryDetailFromFile("2024-05-01");
  ASSERT_EQ(r.Status, 0) << r.Error;
  const std::string text = r.to_text().str();
  EXPECT_EQ(text,
            R"({"Status":0,"Data":[{"timestamp":1714521660.0,"Level":null,"Voltage":3850.5,"InstantAmperage":0.0,)"
            R"("Temperature":null,"IsCharging":"say \"中\"\n","ExternalConnected":""},{"timestamp":1714521720.0,)"
            R"("Level":57.0,"Voltage":1e-05,"InstantAmperage":0.0,"Temperature":null,"IsCharging":"",)"
            R"("ExternalConnected":""}],"Error":""})");
  EXPECT_EQ(text, core::ok(r.to_json()["Data"]).to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

TEST_F(PowerlogServiceTest, RawQueriesNameRowsByTheDevicesAppsAndSetTheCountry) {
  // No table: nothing is looked at, not even the selection.
  for (const auto& r : {service_.QueryMultiRaw("no date", {}), service_.QueryMultiRawUserApps("", {})}) {
    ASSERT_EQ(r.Status, 0) << r.Error;
    EXPECT_EQ(r.Data.dump(), "{}");
  }
  select();
  fs::create_directories(folder());
  const double may1 = 1714521600 - 28800;  // midnight at UTC+8
  testing::make_store_db(
      folder() / "powerlog_2024-05-01_A.PLSQL",
      {{"tables",
        {{"PLLocaleAgent_EventForward_TimeZone", testing::time_zone_table(28800, may1 + 60)},
         {"PLPushAgent_EventPoint_ReceivedPush",
          {{"columns", {"ID integer primary key", "timestamp real", "BundleID text"}},
           {"rows", {{1, may1 + 100, "com.example.chat"}, {2, may1 + 200, "com.apple.springboard"}}}}}}}});
  const std::string push = "PLPushAgent_EventPoint_ReceivedPush";
  ASSERT_TRUE(i18n::select_language("en-US"));
  auto all = service_.QueryMultiRaw("2024-05-01", {push});
  ASSERT_EQ(all.Status, 0) << all.Error;
  EXPECT_EQ(all.Data[push][0]["appName"], "Chatter");  // the installed app's display name
  EXPECT_EQ(all.Data[push][1]["appName"], "Home Screen");
  auto user = service_.QueryMultiRawUserApps("2024-05-01", {push});
  ASSERT_EQ(user.Status, 0) << user.Error;
  EXPECT_EQ(user.Data[push][0]["isUserApp"], true);
  EXPECT_EQ(user.Data[push][0]["isAppBundle"], true);
  EXPECT_FALSE(user.Data[push][1].contains("isUserApp"));
  EXPECT_EQ(app_store_->country, "cn");
  expect_message([&] { return service_.QueryMultiRaw("2024-05-01", {push, "bad-name"}); }, "powerlog_invalid_table_name");
  expect_message([&] { return service_.QueryMultiRawUserApps("2024-05-01", {"b\xc3\xa4" "d"}); },
                 "powerlog_invalid_table_name");
}

// The day of a system update: the old system's archive ends at 13:05, the new
// one's first archive (dated the next day) holds the afternoon. Both are read.
TEST_F(PowerlogServiceTest, AnUpdateDayKeepsTheNewSystemsAfternoon) {
  select();
  write_archives("update");
  auto tz = service_.GetArchiveTimezone("2024-05-01");
  ASSERT_EQ(tz.Status, 0) << tz.Error;
  // The data run on past the day, and the rule is the new system's.
  EXPECT_EQ(tz.Data.dump(),
            R"({"OffsetSeconds":32400,"Found":true,"WindowStartSec":1714489200.0,"WindowEndSec":1714575599.0,)"
            R"("DataEndSec":0.0,"SubtractPluggedTime":true,"SubtractForegroundPluggedTime":true,)"
            R"("SubtractBackgroundPluggedTime":true})");

  const double back = kMay1Tokyo + 13 * kHour + 12 * 60, midnight = kMay1Tokyo + 24 * kHour;
  auto level = service_.GetBatteryUIFromFile("2024-05-01");
  ASSERT_EQ(level.Status, 0) << level.Error;
  int afternoon = 0;
  for (const auto& r : level.Data) {
    double t = number_of(r["timestamp"]);
    afternoon += t >= back && t < midnight;
  }
  EXPECT_EQ(afternoon, 130);  // every five minutes from 13:12 to 23:57

  auto detail = service_.GetBatteryDetailFromFile("2024-05-01");
  ASSERT_EQ(detail.Status, 0) << detail.Error;
  const auto detail_rows = detail.to_json()["Data"];
  std::vector<double> charging;
  for (const auto& r : detail_rows) {
    if (r["IsCharging"] == "1") charging.push_back(number_of(r["timestamp"]));
  }
  ASSERT_EQ(charging.size(), 18u);
  EXPECT_EQ(charging.front(), kMay1Tokyo + 17 * kHour + 2 * 60);
  EXPECT_EQ(charging.back(), kMay1Tokyo + 18 * kHour + 27 * 60);

  std::vector<int> hours;
  for (const auto& r : user_app_rows("2024-05-01", kRunTime)) {
    double t = number_of(r["timestamp"]);
    if (t >= kMay1Tokyo && t < midnight) hours.push_back(static_cast<int>((t - kMay1Tokyo) / kHour));
  }
  EXPECT_EQ(hours, (std::vector<int>{8, 9, 10, 11, 12, 14, 15, 16, 17, 18, 19, 20, 21}));
}

// A date is placed in the zone the device kept for most of it, not in the
// zone of a record made on a later day.
TEST_F(PowerlogServiceTest, ADayTakesTheZoneItWasSpentIn) {
  select();
  write_archives("travel");
  struct Case {
    const char* date;
    std::int64_t offset;
    double start;
  } cases[] = {
      {"2024-05-01", 7200, 1714514400},   // all day in Berlin; Tokyo's record is of the 2nd
      {"2024-05-02", 32400, 1714575600},  // Berlin until 08:00 there, Tokyo for the day's last nine hours
  };
  for (const auto& c : cases) {
    auto tz = service_.GetArchiveTimezone(c.date);
    ASSERT_EQ(tz.Status, 0) << tz.Error;
    EXPECT_EQ(tz.Data["OffsetSeconds"], c.offset) << c.date;
    EXPECT_EQ(tz.Data["WindowStartSec"], c.start) << c.date;
  }
}

// The removed instance's rows, named by the earlier archive, carry the
// later archive's stand-in as their instance; the new instance's rows carry none.
TEST_F(PowerlogServiceTest, AnAppReinstalledWithinAnHourKeepsBothInstances) {
  select();
  write_archives("reinstall");
  std::vector<std::string> seen;
  for (const auto& r : user_app_rows("2024-05-01", kRunTime)) {
    double hour = (number_of(r["timestamp"]) - kMay1Tokyo) / kHour;
    if (hour < 0 || hour >= 24) continue;
    EXPECT_EQ(r["BundleID"], "com.example.game");
    seen.push_back(fmt::format("{}:{}:{}", hour, r.value("uninstalledAs", "-"), number_of(r["ScreenOnTime"])));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"10:<unknown>:300", "11:<unknown>:300", "12:<unknown>:300",
                                            "13:<unknown>:300", "14:<unknown>:1100", "14:-:1300", "15:-:900"}));
}

}  // namespace
}  // namespace tobrin::services::powerlog
