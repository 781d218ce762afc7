// The listings through the service as the pages call them: the selected
// device of the simulator, its store folder under the data folder, and every
// failure read as the catalogue's message in both languages.
#include "services/powerlog/powerlog_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/catalogue.h"
#include "core/config.h"
#include "core/data_folders.h"
#include "services/devices/device_service.h"
#include "services/apps/app_store.h"
#include "services/devices/session.h"
#include "services/powerlog/testing/stores.h"
#include "testing/devsim/scenario.h"
#include "testing/devsim/simulator.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::powerlog {
namespace {

namespace fs = std::filesystem;

class PowerlogServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(core::load_message_bundle());
    sim_ = MUST(devsim::Simulator::start(dir_.file("usbmuxd.sock"), devsim::default_scenario()));
    ::setenv("TOBRIN_USBMUXD_SOCKET", sim_->socket_path().c_str(), 1);
    ::setenv("TOBRIN_PAIR_RECORD_DIR", dir_.file("records").c_str(), 1);
    devices::selection().reset_ForTesting();
    auto store = std::make_shared<core::ConfigStore>(dir_.file("config.yaml"));
    store->set(core::kDataPathKey, dir_.file("data"));
    core::set_config_store(store);
  }
  void TearDown() override {
    sim_->stop();
    EXPECT_TRUE(core::select_language("zh-CN"));
  }
  void select() {
    devices::DeviceService ds;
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
      ASSERT_TRUE(core::select_language(languages[i]));
      core::ApiResult r = call();
      ASSERT_EQ(r.Status, 1) << id;
      EXPECT_EQ(r.Data, core::localize(id)) << id << ": " << r.Error;
      texts[i] = r.Data.get<std::string>();
    }
    EXPECT_NE(texts[0], texts[1]) << id;
  }

  test_util::TempDir dir_;
  std::unique_ptr<devsim::Simulator> sim_;
  PowerlogService service_;
};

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
  apps::reset_app_store_ForTesting();
  apps::set_app_store_ForTesting(apps::AppStoreTestConfig{"https://127.0.0.1:1/lookup?", "", {}, {}});
  apps::set_app_store_country("us");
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
  ASSERT_TRUE(core::select_language("en-US"));
  auto all = service_.QueryMultiRaw("2024-05-01", {push});
  ASSERT_EQ(all.Status, 0) << all.Error;
  EXPECT_EQ(all.Data[push][0]["appName"], "Chatter");  // the installed app's display name
  EXPECT_EQ(all.Data[push][1]["appName"], "Home Screen");
  auto user = service_.QueryMultiRawUserApps("2024-05-01", {push});
  ASSERT_EQ(user.Status, 0) << user.Error;
  EXPECT_EQ(user.Data[push][0]["isUserApp"], true);
  EXPECT_EQ(user.Data[push][0]["isAppBundle"], true);
  EXPECT_FALSE(user.Data[push][1].contains("isUserApp"));
  EXPECT_EQ(apps::app_store_country(), "cn");
  expect_message([&] { return service_.QueryMultiRaw("2024-05-01", {push, "bad-name"}); }, "powerlog_invalid_table_name");
  expect_message([&] { return service_.QueryMultiRawUserApps("2024-05-01", {"b\xc3\xa4" "d"}); },
                 "powerlog_invalid_table_name");
  apps::set_app_store_ForTesting(std::nullopt);
}

}  // namespace
}  // namespace tobrin::services::powerlog
