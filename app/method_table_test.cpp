#include "app/method_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "app/application.h"
#include "app/testing/fakes.h"
#include "i18n/catalogue.h"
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
    EXPECT_TRUE(i18n::load_message_bundle());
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
  // The table is the one list: every named identifier has its method bound,
  // and only the nameless ones answer the failed envelope.
  for (int id = 0; id < kMethodCount; ++id)
    EXPECT_EQ(built.contains(id), !method_ids()[static_cast<std::size_t>(id)].name.empty()) << id;
}

// The front end declares each method's arguments; a count that differs from
// what the handler takes would fail every call the page makes.
TEST_F(BoundTableTest, FrontEndArgumentCountsAgree) {
  std::ifstream in(fs::path(TOBRIN_SOURCE_DIR) / "frontend" / "src" / "bridge" / "methods.ts");
  ASSERT_TRUE(in);
  auto services = MUST(BoundServices::create(options_));
  const std::regex entry(R"(^  (\w+): \{ args: \[(.*)\]; result: .*\};$)");
  const std::regex takes(R"(takes (\d+) argument)");
  std::size_t checked = 0;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, entry)) continue;
    // Arguments are split at the commas outside brackets.
    int declared = 0, depth = 0;
    bool any = false;
    for (char c : m[2].str()) {
      if (c == '<' || c == '[' || c == '(' || c == '{') ++depth;
      if (c == '>' || c == ']' || c == ')' || c == '}') --depth;
      if (c == ',' && depth == 0) ++declared;
      any = any || c != ' ';
    }
    declared += any ? 1 : 0;
    const int id = method_id(m[1].str());
    ASSERT_GE(id, 0) << m[1];
    // More arguments than any method takes are refused before the handler
    // runs, with the count it takes.
    auto r = services->table().call(id, nlohmann::json(std::vector<nlohmann::json>(64)));
    ASSERT_FALSE(r) << m[1];
    std::smatch t;
    const std::string text = r.error().text();
    ASSERT_TRUE(std::regex_search(text, t, takes)) << text;
    EXPECT_EQ(std::stoi(t[1].str()), declared) << m[1];
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<std::size_t>(kMethodCount - 9));
}

TEST(MethodTableTest, AMethodWithoutHandlerAnswersAFailedEnvelopeNamingIt) {
  MethodTable bare;
  auto r = MUST(bare.call(88, nlohmann::json::array({"en"}))).parse();
  EXPECT_EQ(r["Status"], 1);
  EXPECT_EQ(r["Error"], "AppService.SetLanguage (88) has no handler");
  EXPECT_FALSE(bare.is_bound(88));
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
  const std::string unknown = i18n::localize("unback_type_unknown");
  ASSERT_NE(unknown, "unback_type_unknown");
  auto read = MUST(table.call(140, nlohmann::json::array({dir_.path().string(), "keychain"})));
  EXPECT_EQ(read.str(), nlohmann::ordered_json({{"Status", 1}, {"Data", unknown}, {"Error", unknown}}).dump());
  auto types = MUST(table.call(128, nlohmann::json::array({(dir_.path() / "none").string()})));
  EXPECT_EQ(types.str(), R"({"Status":0,"Data":[],"Error":""})");
  const std::string empty = i18n::localize("unback_path_empty");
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
