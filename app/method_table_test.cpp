#include "app/method_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/application.h"
#include "app/testing/fakes.h"
#include "core/catalogue.h"
#include "core/config.h"
#include "core/testing/scripted_ui.h"
#include "core/ui_context.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/wechat/paths.h"

namespace tobrin::app {
namespace {
namespace fs = std::filesystem;

TEST(MethodIdsTest, FixedNumbering) {
  const auto& ids = method_ids();
  std::set<std::string_view> names;
  std::size_t nameless = 0;
  for (int i = 0; i < kMethodCount; ++i) {
    EXPECT_EQ(ids[static_cast<std::size_t>(i)].id, i);
    if (ids[static_cast<std::size_t>(i)].name.empty()) {
      ++nameless;
    } else {
      EXPECT_TRUE(names.insert(ids[static_cast<std::size_t>(i)].name).second) << ids[static_cast<std::size_t>(i)].name;
    }
  }
  EXPECT_EQ(nameless, 9u);
  // Objects in bind order, names in byte order within each.
  const std::vector<std::pair<std::string_view, int>> first = {
      {"SystemService", 0},     {"DeviceService", 13},   {"PcFileService", 18},  {"DeviceSystemService", 21},
      {"ConsoleLogService", 36}, {"DeviceFileService", 42}, {"DeviceAppService", 54}, {"MonitorService", 62},
      {"AppService", 78},       {"DeviceProfileService", 90}, {"PowerlogService", 95}, {"BackupService", 107},
      {"SystemService", 182}};
  for (std::size_t k = 0; k < first.size(); ++k) {
    int end = k + 1 < first.size() ? first[k + 1].second : kMethodCount;
    std::string_view prev;
    for (int i = first[k].second; i < end; ++i) {
      const auto& m = ids[static_cast<std::size_t>(i)];
      EXPECT_EQ(m.object, first[k].first) << i;
      if (m.name.empty()) continue;
      EXPECT_LT(prev, m.name) << i;
      prev = m.name;
    }
  }
  EXPECT_EQ(method_id("SetLanguage"), 88);
  EXPECT_EQ(method_id("ValidateUnbackKeychainPassword"), 181);
  EXPECT_EQ(method_id("SetGeocodeKeys"), 183);
  EXPECT_EQ(method_id("InstallProfile"), 93);
  EXPECT_EQ(method_id("InstallProFile"), 92);
  EXPECT_EQ(method_id(""), -1);
}

// The front end keeps its own copy of the numbering; the two must never drift.
TEST(MethodIdsTest, FrontEndTableAgrees) {
  fs::path ts = fs::path(TOBRIN_SOURCE_DIR) / "frontend" / "src" / "bridge" / "methods.ts";
  ASSERT_TRUE(fs::exists(ts)) << ts;
  std::ifstream in(ts);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::map<std::string, int> front;
  std::regex entry(R"(^\s*([A-Za-z0-9_]+)\s*:\s*(\d+)\s*,?\s*$)");
  std::stringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_match(line, m, entry)) {
      EXPECT_TRUE(front.emplace(m[1].str(), std::stoi(m[2].str())).second) << "twice: " << m[1].str();
    }
  }
  std::map<std::string, int> back;
  for (const auto& m : method_ids())
    if (!m.name.empty()) back.emplace(std::string(m.name), m.id);
  EXPECT_EQ(front, back);
}

class BoundTableTest : public ::testing::Test {
 protected:
  BoundTableTest() {
    EXPECT_TRUE(core::load_message_bundle());
    store_ = std::make_shared<core::ConfigStore>(dir_.path() / "config.yaml");
    store_->set(std::string(core::kDataPathKey), (dir_.path() / "data").string());
    store_->set_integer(core::kConfigVersionKey, 2);
    core::set_config_store(store_);
    options_.server = server_;
  }
  ~BoundTableTest() override { core::set_config_store(nullptr); }

  test_util::TempDir dir_;
  std::shared_ptr<core::ConfigStore> store_;
  std::shared_ptr<testing::FakeServerClient> server_ = std::make_shared<testing::FakeServerClient>();
  AppOptions options_;
};

TEST_F(BoundTableTest, EveryIdentifierAnswers) {
  auto services = MUST(BoundServices::create(options_));
  const MethodTable& table = services->table();
  std::set<int> built;
  for (int id = 0; id < kMethodCount; ++id) {
    const auto& m = method_ids()[static_cast<std::size_t>(id)];
    // Find the method's argument count by trying; null reads as each type's zero.
    Result<nlohmann::ordered_json> r = fail("not tried");
    for (int n = 0; n <= 5; ++n) {
      auto text = table.call(id, nlohmann::json(std::vector<nlohmann::json>(static_cast<std::size_t>(n))));
      r = text ? Result<nlohmann::ordered_json>(text->parse()) : Result<nlohmann::ordered_json>(fail(text.error()));
      if (r || r.error().root_kind() != ErrorKind::kMalformed) break;
    }
    ASSERT_TRUE(r) << id << " " << m.name << ": " << r.error().text();
    // The methods that answer without an envelope: nothing, or the flag.
    if (m.name == "OpenFileExplorer" || m.name == "SetScreenshotFlagClose" || m.name == "SetFlagClose") {
      EXPECT_TRUE(r->is_null()) << m.name;
      built.insert(id);
      continue;
    }
    if (m.name == "GetScreenshotFlagClose" || m.name == "GetFlagClose") {
      EXPECT_TRUE(r->is_boolean());
      built.insert(id);
      continue;
    }
    ASSERT_TRUE(r->is_object()) << id;
    ASSERT_TRUE(r->contains("Status") && r->contains("Data") && r->contains("Error")) << id;
    if (!table.is_bound(id)) {
      EXPECT_EQ((*r)["Status"], 1) << id;
      std::string err = (*r)["Error"];
      EXPECT_NE(err.find(m.name.empty() ? std::to_string(id) : std::string(m.name)), std::string::npos) << err;
      EXPECT_NE(err.find(m.object), std::string::npos) << err;
    } else {
      built.insert(id);
    }
  }
  // System service 0-12, Device service 13-17, PC file service 18-20, Device system service 21-35, Console log
  // service 36-41, Device file service 42-53, Device app service 54-61, Monitor service 62-64 and 66-77, App
  // service 80, 85, 86, 88, 89, Device profile service 90-94, the power-log methods 95-99 and 101-106 and the backup
  // service's BackupFromDevice 107, CancelActiveBackup 108, GetBackupEncryption 124, GetUnbackAvailableTypes 128,
  // OpenUnbackDataFolder 132, ReadUnbackData 140, RestoreBackupRecord 179 and SetBackupPassword 180 are built,
  // and so are the map service keys of the settings, 182 and 183.
  // The calendar, reminder and contact readers and exports: 110, 111, 117, 136, 138, 139, 153; the installed-app
  // names 133; accounts 135, calls 137, health 141-144, keychain 147 and 181, Safari 156-158, permissions 159;
  // the content exports 112, 113, 114 and 131; notes 115, 148, 149; the home screen 145 and installed apps 146.
  // The messages: 118, 154, 155.
  // The WeChat readers: 162-167, 169, 170; the WeChat and WhatsApp exports 120-122.
  // The WhatsApp readers: 171-175, 177, 178.
  // The backup records: 109, 123, 125-127, 129, 130, 134.
  // Photos, live clips and voice memos: 116, 119, 150-152, 160, 161, 168, 176.
  std::set<int> expected{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 80, 85, 86, 88, 89, 101, 102, 103, 104, 105, 106,
                         107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 150, 151, 152, 160, 161, 168, 176, 123, 124, 125, 126, 127, 128, 129, 130,
                         131, 132, 133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 143, 144, 145, 146, 147, 148,
                         149, 153, 154, 155, 156, 157, 158, 159, 162, 163, 164, 165, 166, 167, 169, 170, 171, 172, 173, 174, 175, 177,
                         178, 179, 180, 181, 182, 183};
  for (auto [first, last] : {std::pair{13, 64}, std::pair{66, 77}, std::pair{90, 99}}) {
    for (int id = first; id <= last; ++id) expected.insert(id);
  }
  EXPECT_EQ(built, expected);
}

TEST_F(BoundTableTest, DispatchErrors) {
  auto services = MUST(BoundServices::create(options_));
  const MethodTable& table = services->table();
  auto out_of_range = table.call(184, nlohmann::json::array());
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().root_kind(), ErrorKind::kNotFound);
  auto wrong_count = table.call(88, nlohmann::json::array());
  ASSERT_FALSE(wrong_count);
  EXPECT_EQ(wrong_count.error().root_kind(), ErrorKind::kMalformed);
  auto wrong_type = table.call(88, nlohmann::json::array({42}));
  ASSERT_FALSE(wrong_type);
  EXPECT_EQ(wrong_type.error().root_kind(), ErrorKind::kMalformed);
  EXPECT_NE(wrong_type.error().text().find("AppService.SetLanguage"), std::string::npos);
}

TEST_F(BoundTableTest, BackupContentCallsAnswerTheUsersText) {
  auto services = MUST(BoundServices::create(options_));
  const MethodTable& table = services->table();
  const std::string unknown = core::localize("unback_type_unknown");
  ASSERT_NE(unknown, "unback_type_unknown");
  auto read = MUST(table.call(140, nlohmann::json::array({dir_.path().string(), "keychain"})));
  EXPECT_EQ(read.str(), nlohmann::ordered_json({{"Status", 1}, {"Data", unknown}, {"Error", unknown}}).dump());
  auto types = MUST(table.call(128, nlohmann::json::array({(dir_.path() / "none").string()})));
  EXPECT_EQ(types.str(), R"({"Status":0,"Data":[],"Error":""})");
  const std::string empty = core::localize("unback_path_empty");
  auto open = MUST(table.call(132, nlohmann::json::array({"", ""}))).parse();
  EXPECT_EQ(open["Data"], empty);
  EXPECT_EQ(open["Error"], empty);
}

TEST_F(BoundTableTest, BuiltCallAnswersItsEnvelope) {
  auto services = MUST(BoundServices::create(options_));
  auto text = services->table().call(0, nlohmann::json::array());
  ASSERT_TRUE(text);
  auto r = std::optional(text->parse());
  EXPECT_EQ((*r)["Status"], 0);
  EXPECT_TRUE((*r)["Data"].is_null());
  EXPECT_EQ((*r)["Error"], "");
}

// The chat exports called by their own bindings end as through the export
// call: the document moves into the companion folder its media went to, and
// the answer names that folder.
TEST_F(BoundTableTest, DirectChatExportsTravelWithTheirMedia) {
  auto services = MUST(BoundServices::create(options_));
  const MethodTable& table = services->table();
  const fs::path tree = dir_.path() / "tree", out = dir_.path() / "out";
  for (const char* script : {TOBRIN_WECHAT_ORACLE_DIR "/wechat_tree.py", TOBRIN_WHATSAPP_ORACLE_DIR "/whatsapp_tree.py"})
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", script, tree.string()}).exit_code, 0) << script;
  fs::create_directories(out);
  auto ui = std::make_shared<core::testing::ScriptedUi>();
  core::set_ui_context(ui);
  const std::string account = unback::wechat::md5_hex("wxid_owner_a");
  struct Case {
    int id;
    nlohmann::json args;
    std::string file;
  };
  const std::vector<Case> cases = {
      {121, {tree.string(), account, "wxid_bob", "html"}, "bob.html"},
      {120, {tree.string(), account, "csv", nlohmann::json::array()}, "friends.csv"},
      {122, {tree.string(), "4915550001@s.whatsapp.net", "json"}, "anna.json"},
  };
  for (const auto& c : cases) {
    ui->answer({(out / c.file).string(), ""});
    const auto r = MUST(table.call(c.id, c.args)).parse();
    ASSERT_EQ(r["Status"], 0) << c.id << " " << r.dump();
    const fs::path folder = out / fs::path(c.file).stem();
    EXPECT_EQ(r["Data"], folder.string()) << c.id;
    EXPECT_TRUE(fs::is_regular_file(folder / c.file)) << c.id;
    EXPECT_FALSE(fs::exists(out / c.file)) << c.id;
  }
  core::reset_ui_context_ForTesting();
}

}  // namespace
}  // namespace tobrin::app
