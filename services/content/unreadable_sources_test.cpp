// Backup data that the tree holds but that cannot be read, through the bound
// read calls: the content viewer's, and the chat readers'. A source that is
// absent is no data; one that is there but is no database, is damaged, lacks
// a table or column its reader needs, or hides a view under a table's name is
// a failure with the read-failure message, in both languages, and the tree
// stays as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "i18n/catalogue.h"
#include "services/content/chat_replies.h"
#include "services/content/unback_content.h"
#include "testing/test_util/python_db.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/common/backup_db.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kMessage = "unback_data_unreadable";
constexpr const char* kWhatsAppPeer = "4915550100@s.whatsapp.net";

struct Fixtures {
  std::vector<json> cases;
  std::string wechat_account, wechat_peer;
};

Fixtures write_fixtures(const fs::path& root) {
  const auto out = test_util::run_program({"/usr/bin/python3", TOBRIN_UNREADABLE_SOURCES_WRITER, root.string()});
  EXPECT_EQ(out.exit_code, 0);
  if (out.exit_code != 0) return {};
  const json all = json::parse(out.out);
  return {all["cases"].get<std::vector<json>>(), all["wechat_account"], all["wechat_peer"]};
}

// One bound call on a tree, what its Data holds when the source is absent,
// and the faults that make it fail (all of them when none are named).
struct Call {
  std::string name;
  std::function<core::ApiResult(const std::string& tree)> run;
  std::function<bool(const nlohmann::ordered_json& data)> empty;
  std::vector<std::string> fails_on = {};
  bool fails(const std::string& fault) const {
    return fails_on.empty() || std::find(fails_on.begin(), fails_on.end(), fault) != fails_on.end();
  }
};

bool empty_list(const nlohmann::ordered_json& d) { return d.is_array() && d.empty(); }

class UnreadableSourcesTest : public ::testing::Test {
 protected:
  // The trees are only read: one set serves the suite.
  static void SetUpTestSuite() {
    dir_ = new test_util::TempDir("unreadable-sources");
    fixtures_ = new Fixtures(write_fixtures(dir_->path()));
  }
  static void TearDownTestSuite() {
    delete fixtures_;
    delete dir_;
  }
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
    ASSERT_FALSE(fixtures.cases.empty());
  }
  void TearDown() override { ASSERT_TRUE(i18n::select_language("zh-CN")); }

  // The calls that read `source`.
  std::vector<Call> calls_of(const std::string& source) {
    const std::string account = fixtures.wechat_account, peer = fixtures.wechat_peer;
    const auto viewer = [this](std::string key) {
      return Call{"ReadUnbackData " + key, [this, key](const std::string& t) { return content.ReadUnbackData(t, key); },
                  key == "homescreen" ? [](const nlohmann::ordered_json& d) { return d.is_object(); }
                                      : std::function<bool(const nlohmann::ordered_json&)>(empty_list)};
    };
    if (source == "wechat-contacts")
      return {{"ReadUnbackWeChatContacts", [=](const std::string& t) { return ReadUnbackWeChatContacts(t, account); }, empty_list},
              // The list only counts the contacts: a damaged page of their rows is not its concern.
              {"ReadUnbackWeChatAccounts", [](const std::string& t) { return ReadUnbackWeChatAccounts(t); },
               empty_list, {"garbage", "layout"}}};
    if (source == "wechat-conversations")
      return {{"ReadUnbackWeChatConversations",
               [=](const std::string& t) { return ReadUnbackWeChatConversations(t, account); }, empty_list}};
    if (source == "wechat-messages")
      return {{"ReadUnbackWeChatMessages",
               [=](const std::string& t) { return ReadUnbackWeChatMessages(t, account, peer, 50, 0); },
               empty_list},
              // The chat list counts the messages of each chat, whatever their columns.
              {"ReadUnbackWeChatConversations",
               [=](const std::string& t) { return ReadUnbackWeChatConversations(t, account); },
               [](const nlohmann::ordered_json& d) { return d.size() == 1 && d[0]["MessageCount"] == 0; },
               {"garbage", "damaged"}}};
    if (source == "whatsapp")
      return {{"ReadUnbackWhatsAppChats", [](const std::string& t) { return ReadUnbackWhatsAppChats(t); }, empty_list},
              {"ReadUnbackWhatsAppMessages",
               [](const std::string& t) { return ReadUnbackWhatsAppMessages(t, kWhatsAppPeer, 50, 0); },
               [](const nlohmann::ordered_json& d) { return d["Messages"].empty(); }}};
    if (source == "whatsapp-calls")
      return {{"ReadUnbackWhatsAppCalls", [](const std::string& t) { return ReadUnbackWhatsAppCalls(t); }, empty_list}};
    return {viewer(source)};
  }

  static inline test_util::TempDir* dir_ = nullptr;
  static inline Fixtures* fixtures_ = nullptr;
  const Fixtures& fixtures = *fixtures_;
  test_util::TempDir dir{"unreadable-limit"};
  UnbackContent content{reader_content_sources([] { return nullptr; }),
                        [](const std::string&) -> Result<void> { return {}; }};
};

TEST_F(UnreadableSourcesTest, AbsentIsNoDataAndUnreadableIsTheReadFailureInBothLanguages) {
  std::map<std::string, int> failed_per_source;
  for (const json& c : fixtures.cases) {
    const std::string source = c["source"], fault = c["fault"], tree = c["tree"];
    const auto before = test_util::folder_snapshot(tree);
    for (const Call& call : calls_of(source)) {
      const std::string what = source + "/" + fault + ": " + call.name;
      const core::ApiResult r = call.run(tree);
      if (fault == "absent") {
        EXPECT_EQ(r.Status, 0) << what << ": " << r.Error;
        EXPECT_TRUE(call.empty(r.to_json()["Data"])) << what << ": " << r.to_json().dump().substr(0, 200);
        continue;
      }
      if (!call.fails(fault)) {
        EXPECT_EQ(r.Status, 0) << what << ": " << r.Error;
        continue;
      }
      EXPECT_EQ(r.Status, 1) << what << ": " << r.to_json().dump().substr(0, 200);
      EXPECT_EQ(r.Data, i18n::localize_in(i18n::kLanguageEnglish, kMessage)) << what << ": " << r.Error;
      EXPECT_NE(r.Error.find(unback::common::kUnreadableData), std::string::npos) << what << ": " << r.Error;
      ASSERT_TRUE(i18n::select_language(i18n::kLanguageChinese));
      EXPECT_EQ(call.run(tree).Data, i18n::localize_in(i18n::kLanguageChinese, kMessage)) << what;
      ASSERT_TRUE(i18n::select_language(i18n::kLanguageEnglish));
      if (r.Status == 1) ++failed_per_source[source];
    }
    // Read only: no journal left behind, nothing mended or moved.
    EXPECT_EQ(test_util::folder_snapshot(tree), before) << source << "/" << fault;
  }
  // Every source has its cases, so a missing one in the writer shows here.
  for (const char* source : {"sms", "contacts", "photos", "safari", "safari-history", "safari-tabs", "calendar",
                             "callhistory", "tcc", "notes", "health", "accounts", "voicememos", "reminders",
                             "installed-apps", "homescreen", "wechat-contacts", "wechat-conversations",
                             "wechat-messages", "whatsapp", "whatsapp-calls"})
    EXPECT_GT(failed_per_source[source], 0) << source;
}

// The named cases of a user's report, each on its own.
TEST_F(UnreadableSourcesTest, TheReportedSourcesFailWithTheirCause) {
  const struct {
    std::string source, fault, cause;
  } reported[] = {
      {"reminders", "garbage", "file is not a database"},
      {"wechat-messages", "damaged", "database disk image is malformed"},
      {"whatsapp", "layout", "no such table: ZWAMESSAGE"},
      {"callhistory", "layout", "no such column: ZNAME"},
      {"accounts", "layout", "no such table: ZACCOUNT"},
      {"notes", "layout", "no such table: ZICNOTEDATA"},
      {"calendar", "view", "access to view \"CalendarItem\" prohibited"},
  };
  for (const auto& want : reported) {
    const auto it = std::find_if(fixtures.cases.begin(), fixtures.cases.end(), [&](const json& c) {
      return c["source"] == want.source && c["fault"] == want.fault;
    });
    ASSERT_NE(it, fixtures.cases.end()) << want.source << "/" << want.fault;
    const core::ApiResult r = calls_of(want.source).front().run((*it)["tree"]);
    EXPECT_EQ(r.Status, 1) << want.source;
    EXPECT_NE(r.Error.find(want.cause), std::string::npos) << want.source << ": " << r.Error;
  }
}

// A statement stopped at its step limit is a read failure too (the limit
// is lowered here; the readers keep the generous default).
TEST_F(UnreadableSourcesTest, AStatementPastItsStepLimitIsAReadFailure) {
  const fs::path file = dir.path() / "limit" / "t.db";
  test_util::make_python_db(file, "CREATE TABLE t(x); INSERT INTO t VALUES (1);");
  auto db = MUST(unback::common::open_data_file(file.string(), "t.db"));
  db.set_step_limit_ForTesting(100'000);
  const auto ran = unback::personal::for_each_row(
      db, {"WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT count(*) FROM r", {}},
      [](const sqlite::Statement&) {});
  ASSERT_FALSE(ran);
  const core::ApiResult r = core::error_result(unback::common::unreadable_data("t.db", ran.error()));
  EXPECT_EQ(r.Data, i18n::localize_in(i18n::kLanguageEnglish, kMessage));
  EXPECT_NE(r.Error.find("step limit"), std::string::npos) << r.Error;
}

}  // namespace
}  // namespace tobrin::services::content
