#include "app/system_service.h"

#include <gtest/gtest.h>

#include <map>

#include "app/testing/fakes.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "core/testing/test_util.h"
#include "core/ui_context.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::app {
namespace {
namespace fs = std::filesystem;
using core::testing::slurp;
using test_util::TempDir;
using Answer = testing::FakeUiContext::Answer;

class OneDisk : public core::DiskLayer {
 public:
  explicit OneDisk(std::string home) : home_(std::move(home)) {}
  Result<std::vector<core::DataFolderCandidate>> data_folder_candidates() override {
    return std::vector<core::DataFolderCandidate>{{home_, std::uint64_t{1} << 40}};
  }
  std::string home_;
};

class SystemServiceTest : public ::testing::Test {
 protected:
  SystemServiceTest() {
    EXPECT_TRUE(i18n::load_message_bundle());
    EXPECT_TRUE(i18n::select_language("en-US"));
    core::reset_ui_context_ForTesting();
    core::set_ui_context(ui_);
    fs::create_directories(dir_.path() / "tobrin");
    store_ = std::make_shared<core::ConfigStore>(dir_.path() / "tobrin" / "config.yaml");
    core::set_config_store(store_);
    SystemServiceDeps deps;
    deps.disks = std::make_shared<OneDisk>((dir_.path() / "home").string());
    deps.reveal = [this](const std::string& p) -> Result<void> {
      revealed_.push_back(p);
      return {};
    };
    deps.clock = [] { return std::chrono::system_clock::from_time_t(1798700000); };
    service_ = std::make_unique<SystemService>(std::move(deps));
  }
  ~SystemServiceTest() override {
    core::reset_ui_context_ForTesting();
    core::set_config_store(nullptr);
    core::set_selected_device_provider({});
    EXPECT_TRUE(i18n::select_language("zh-CN"));
  }

  TempDir dir_;
  std::shared_ptr<testing::FakeUiContext> ui_ = std::make_shared<testing::FakeUiContext>();
  std::shared_ptr<core::ConfigStore> store_;
  std::vector<std::string> revealed_;
  std::unique_ptr<SystemService> service_;
};

TEST_F(SystemServiceTest, CheckConfigNeedsDataPathThenVersion) {
  auto r = service_->check_config();
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Data, "Config file is incomplete. Delete ~/tobrin/config.yaml and restart");
  EXPECT_NE(r.Error.find("dataPath"), std::string::npos);
  store_->set("dataPath", "/data");
  r = service_->check_config();
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Error.find("version"), std::string::npos);
  store_->replace_file_layer(core::parse_config("version: 2\n").value());  // a number reads as its text
  EXPECT_EQ(service_->check_config().Status, 0);
  // SetConfig stores even an empty path, and the check then fails again.
  EXPECT_EQ(service_->set_config("").Status, 0);
  EXPECT_EQ(service_->check_config().Status, 1);
}

TEST_F(SystemServiceTest, SetConfigWritesTheFile) {
  ASSERT_EQ(service_->set_config("/new/data").Status, 0);
  core::ConfigStore reread(store_->file());
  ASSERT_TRUE(reread.reload());
  EXPECT_EQ(reread.get("dataPath"), "/new/data");
}

// The settings dialog's map keys live in config.yaml beside the other
// settings; what is saved is what the next lookup and the next start read.
TEST_F(SystemServiceTest, MapServiceKeysAreSavedInTheConfigFile) {
  EXPECT_EQ(service_->get_geocode_keys().Data,
            nlohmann::ordered_json::parse(R"({"geocodePrimaryKey":"","geocodeFallbackKey":""})"));
  store_->set("dataPath", "/mine");
  ASSERT_EQ(service_->set_geocode_keys(" pk-1\n", "fk/2").Status, 0);
  core::ConfigStore reread(store_->file());
  ASSERT_TRUE(reread.reload());
  EXPECT_EQ(reread.get("geocodePrimaryKey"), "pk-1");
  EXPECT_EQ(reread.get("geocodeFallbackKey"), "fk/2");
  EXPECT_EQ(reread.get("dataPath"), "/mine");
  EXPECT_EQ(service_->get_geocode_keys().Data,
            nlohmann::ordered_json::parse(R"({"geocodePrimaryKey":"pk-1","geocodeFallbackKey":"fk/2"})"));
  ASSERT_EQ(service_->set_geocode_keys("", "fk/2").Status, 0);
  ASSERT_TRUE(reread.reload());
  EXPECT_EQ(reread.get("geocodePrimaryKey"), "");
}

TEST_F(SystemServiceTest, DataPathOrTheDefaultFolder) {
  store_->set("dataPath", "/mine");
  EXPECT_EQ(service_->get_config_data_path().Data, "/mine");
  store_->set("dataPath", "");
  auto r = service_->get_config_data_path();
  ASSERT_EQ(r.Status, 0) << r.Error;
  std::string want = (dir_.path() / "home" / "tobrin").string();
  EXPECT_EQ(r.Data, want);
  EXPECT_TRUE(fs::is_directory(want));
  EXPECT_EQ(store_->get("dataPath"), "");  // picked, not stored
}

TEST_F(SystemServiceTest, BackupPathRules) {
  for (std::string bad : {"", "Backups", "D:Backups"}) {
    auto r = service_->setting_backup_path(bad);
    EXPECT_EQ(r.Status, 1) << bad;
    EXPECT_EQ(store_->get("backupPath"), "") << bad;
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "Backups"));
  std::string nested = (dir_.path() / "Backups" / "New").string();
  auto r = service_->setting_backup_path(nested);
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, nested);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_EQ(store_->get("backupPath"), nested);
  // A folder that cannot be created leaves the setting alone.
  core::testing::spit(dir_.path() / "file", "x");
  EXPECT_EQ(service_->setting_backup_path((dir_.path() / "file" / "sub").string()).Status, 1);
  EXPECT_EQ(store_->get("backupPath"), nested);
}

TEST_F(SystemServiceTest, ExportWritesDecodedOrRawBytes) {
  fs::path out = dir_.path() / "out.bin";
  ui_->answer({out.string()});
  auto r = service_->export_file("aGVsbG8gd29ybGQ=", false, "x.zip");
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_EQ(r.Data, out.string());
  EXPECT_EQ(slurp(out), "hello world");
  EXPECT_EQ(ui_->save_asked.back().title, "Export File");
  EXPECT_EQ(ui_->save_asked.back().default_file_name, "x.zip");
  EXPECT_TRUE(ui_->save_asked.back().can_create_folders);

  ui_->answer({out.string()});
  ASSERT_EQ(service_->export_file("aGVsbG8gd29ybGQ=", true, "").Status, 0);
  EXPECT_EQ(slurp(out), "aGVsbG8gd29ybGQ=");
  EXPECT_EQ(ui_->save_asked.back().default_file_name, "tobrin-1798700000");
}

TEST_F(SystemServiceTest, ExportRefusesBadBase64AndHonoursCancel) {
  fs::path out = dir_.path() / "never.bin";
  for (std::string bad : {"abc", "ab=c", "a*cd", "abcd=", "===="}) {
    ui_->answer({out.string()});
    auto r = service_->export_file(bad, false, "");
    EXPECT_EQ(r.Status, 1) << bad;
  }
  EXPECT_FALSE(fs::exists(out));
  ui_->answer({""});
  auto r = service_->export_file("aGk=", false, "");
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(r.Data.is_null());
}

TEST_F(SystemServiceTest, DialogsAndTheirCancellations) {
  ui_->answer({""});
  auto save = service_->save_file("idevice-1.log");
  EXPECT_EQ(save.Status, 0);
  EXPECT_EQ(save.Data, "");
  EXPECT_EQ(ui_->save_asked.back().title, "Save File");

  ui_->answer({""});
  auto open = service_->open_file_dialog("*.ipa");
  EXPECT_EQ(open.Status, 0);
  EXPECT_TRUE(open.Data.is_null());
  ASSERT_EQ(ui_->open_asked.back().filters.size(), 1u);
  EXPECT_EQ(ui_->open_asked.back().filters[0].pattern, "*.ipa");
  EXPECT_EQ(ui_->open_asked.back().title, "Open File");

  ui_->answer({"/tmp/a.json"});
  EXPECT_EQ(service_->open_file_dialog("").Data, "/tmp/a.json");
  EXPECT_TRUE(ui_->open_asked.back().filters.empty());

  ui_->answer({"", {}});
  EXPECT_TRUE(service_->open_multiple_files_dialog().Data.is_null());
  ui_->answer({"", {"/a", "/b"}});
  EXPECT_EQ(service_->open_multiple_files_dialog().Data, nlohmann::json::array({"/a", "/b"}));

  ui_->answer({""});
  EXPECT_EQ(service_->open_directory_dialog().Data, "");
  EXPECT_EQ(ui_->open_asked.back().title, "Select Folder");
  ui_->answer({"", {}, "dialog cancelled by the user"});
  auto cancelled = service_->open_directory_dialog();
  EXPECT_EQ(cancelled.Status, 0);
  EXPECT_EQ(cancelled.Data, "");
  ui_->answer({"", {}, "dialog: no display"});
  EXPECT_EQ(service_->open_directory_dialog().Status, 1);
}

TEST_F(SystemServiceTest, DialogFailuresAreFailedEnvelopes) {
  ui_->answer({"", {}, "dialog failed"});
  auto r = service_->save_file("x");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Error, "dialog failed");
  core::reset_ui_context_ForTesting();
  EXPECT_EQ(service_->open_file_dialog("").Status, 1);  // no window yet: no crash, no success
}

TEST_F(SystemServiceTest, Clipboard) {
  EXPECT_EQ(service_->write_clipboard("00008101").Status, 0);
  EXPECT_EQ(ui_->clipboard.back(), "00008101");
  ui_->clipboard_error = "clipboard: no display";
  auto r = service_->write_clipboard("x");
  EXPECT_EQ(r.Status, 1);
  EXPECT_EQ(r.Error, "clipboard: no display");
}

TEST_F(SystemServiceTest, FileExplorerTargets) {
  service_->open_file_explorer("/data/x");
  ASSERT_EQ(revealed_.size(), 1u);
  EXPECT_EQ(revealed_[0], "/data/x");
  service_->open_file_explorer("screenshot");  // no device selected: nothing
  EXPECT_EQ(revealed_.size(), 1u);
  store_->set("dataPath", (dir_.path() / "data").string());
  core::set_selected_device_provider([] { return std::optional<std::string>("UDID-1"); });
  service_->open_file_explorer("screenshot");
  ASSERT_EQ(revealed_.size(), 2u);
  EXPECT_EQ(revealed_[1], (dir_.path() / "data" / "screenshots" / "UDID-1").string());
  EXPECT_TRUE(fs::is_directory(revealed_[1]));
}

}  // namespace
}  // namespace tobrin::app
