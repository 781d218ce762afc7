#include "app/app_service.h"

#include <gtest/gtest.h>

#include <map>

#include "app/testing/fakes.h"
#include "base/log.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/ui_context.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::app {
namespace {

class AppServiceTest : public ::testing::Test {
 protected:
  AppServiceTest() {
    EXPECT_TRUE(i18n::load_message_bundle());
    EXPECT_TRUE(i18n::select_language("zh-CN"));
    core::reset_ui_context_ForTesting();
  }
  ~AppServiceTest() override {
    core::reset_ui_context_ForTesting();
    core::set_config_store(nullptr);
    EXPECT_TRUE(i18n::select_language("zh-CN"));
  }
  std::shared_ptr<testing::FakeServerClient> server_ = std::make_shared<testing::FakeServerClient>();
  AppService service_{server_};
};

TEST_F(AppServiceTest, NothingLoadedGivesZeroValues) {
  server_->first_refresh_done = false;
  auto r = service_.get_version_info();
  ASSERT_EQ(r.Status, 0);
  auto want = nlohmann::ordered_json::parse(R"({"currentVersion":20261026,"latest":"","min":"","url":"","notes":"",
      "notesEn":"","pkgUrl":"","canSelfUpdate":false,"needUpdate":false,"forceUpdate":false,"stale":false,
      "loaded":false,"online":false,"selfUpdateNote":""})");
  EXPECT_EQ(r.Data, want);
  ASSERT_EQ(server_->waits.size(), 1u);
  EXPECT_EQ(server_->waits[0], std::chrono::seconds(3));
}

TEST_F(AppServiceTest, UpdateFlagsFollowTheVersions) {
  struct Case {
    std::string latest, min;
    bool need, force;
  } cases[] = {
      {"20261027", "20261026", true, false},
      {"20261027", "20261027", true, true},
      {"", "", false, false},
      {"20261026", "", false, false},
      {"20261100", "", true, false},
  };
  for (const auto& c : cases) {
    server_->state.loaded = true;
    server_->state.stale = true;
    server_->state.config = {c.latest, c.min, "https://dl", "中文", "English", " https://pkg ", "ABC"};
    auto d = service_.build_version_info();
    EXPECT_EQ(d["needUpdate"], c.need) << c.latest << "/" << c.min;
    EXPECT_EQ(d["forceUpdate"], c.force) << c.latest << "/" << c.min;
    EXPECT_EQ(d["loaded"], true);
    EXPECT_EQ(d["stale"], true);
    EXPECT_EQ(d["pkgUrl"], "https://pkg");
    EXPECT_EQ(d["notesEn"], "English");
  }
}

TEST_F(AppServiceTest, CheckUpdateReportsWhetherItWasOnline) {
  server_->refresh_succeeds = false;
  EXPECT_EQ(service_.check_update().Data["online"], false);
  server_->refresh_succeeds = true;
  EXPECT_EQ(service_.check_update().Data["online"], true);
  EXPECT_EQ(service_.get_version_info().Data["online"], false);
}

TEST_F(AppServiceTest, LogEventKeepsOnlyTextDetails) {
  EXPECT_EQ(service_.log_event("backup-restore", "start-backup").Status, 0);
  EXPECT_EQ(service_.log_event("menu", 42).Status, 0);
  EXPECT_EQ(service_.log_event("tab", nlohmann::json::array({"a"})).Status, 0);
  ASSERT_EQ(server_->events.size(), 3u);
  EXPECT_EQ(server_->events[0].second, "start-backup");
  EXPECT_EQ(server_->events[1].second, "");
  EXPECT_EQ(server_->events[2].second, "");
}

TEST_F(AppServiceTest, StartUpdateAnswersTheMappedMessage) {
  ASSERT_TRUE(i18n::select_language("en-US"));
  EXPECT_EQ(service_.start_update().Status, 0);
  server_->update_error = "update is already running";
  auto r = service_.start_update();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, "An update is already in progress.");
  EXPECT_EQ(r.Error, "update is already running");
  EXPECT_EQ(server_->updates, 2);
}

TEST_F(AppServiceTest, SetLanguageRetitlesTheWindow) {
  EXPECT_EQ(service_.set_language("en-US").Status, 0);  // before the window: no title, still fine
  auto ui = std::make_shared<testing::FakeUiContext>();
  core::set_ui_context(ui);
  EXPECT_EQ(service_.set_language("zh-CN").Status, 0);
  EXPECT_EQ(service_.set_language("en-US").Status, 0);
  EXPECT_EQ(ui->titles, (std::vector<std::string>{"Tobrin 开发者工具", "Tobrin Dev Tools"}));
  for (std::string_view bad : {"zh", "en", ""}) {
    auto r = service_.set_language(bad);
    EXPECT_EQ(r.Status, 1) << bad;
    EXPECT_EQ(i18n::current_language(), "en-US");
  }
  EXPECT_EQ(ui->titles.size(), 2u);
}

TEST_F(AppServiceTest, SystemLanguage) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{{"LANG", "zh_TW.UTF-8"}}, "zh-CN"},
      {{{"LANGUAGE", "en_GB:zh_CN"}, {"LANG", "zh_CN.UTF-8"}}, "en-US"},
      {{}, "zh-CN"},  // unknown: unchanged
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(i18n::select_language("zh-CN"));
    AppService::apply_system_language([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(i18n::current_language(), c.want);
  }
}

TEST_F(AppServiceTest, ServerClientGetsTheConfiguredAddress) {
  test_util::TempDir dir;
  auto store = std::make_shared<core::ConfigStore>(dir.path() / "config.yaml");
  store->set(std::string(core::kServerAddressKey), "https://server.example");
  core::set_config_store(store);
  service_.start_server_client();
  EXPECT_EQ(server_->base_address(), "https://server.example");
  EXPECT_EQ(server_->started_with, "20261026");
}

}  // namespace
}  // namespace tobrin::app
