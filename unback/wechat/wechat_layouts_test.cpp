// The WeChat readers and exports on a tree whose databases have the column
// sets of real devices (oracle/wechat_layouts.py), checked through the bound
// calls and read back by independent tools: Python's csv and json,
// PostgreSQL for the SQL script, openpyxl for the workbook.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_util.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/wechat/exports.h"
#include "unback/wechat/testing/wechat_test_env.h"
#include "unback/wechat/wechat_service.h"

namespace tobrin::unback::wechat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kGroup = "20240501@chatroom";

json run_json(const std::vector<std::string>& argv) {
  const auto out = test_util::run_program(argv);
  EXPECT_EQ(out.exit_code, 0) << argv.back();
  return out.exit_code == 0 ? json::parse(out.out) : json();
}

class WeChatLayoutsTest : public export_::EnglishUtcTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_util::TempDir();
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", oracle("wechat_layouts.py"), tree()}).exit_code, 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    export_::EnglishUtcTest::SetUp();
  }

  static std::string tree() { return (dir_->path() / "tree").string(); }
  static std::string full() { return md5_hex("wxid_full_owner"); }
  static std::string bare() { return md5_hex("wxid_bare_owner"); }

  static std::vector<std::string> user_names(const json& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c["Username"]);
    return out;
  }
  std::string export_group(const std::string& format) {
    const std::string path = (out_.path() / ("group." + (format == "excel" ? "xlsx" : format))).string();
    dest.answer({path, ""});
    const auto r = export_wechat_chat(dest, tree(), full(), kGroup, format, "");
    EXPECT_TRUE(r) << format << ": " << r.error().text();
    return r ? r->path : std::string();
  }
  json read_export(const std::string& kind, const std::string& path) {
    return run_json({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/read_export.py", kind, path});
  }

  export_::ScriptedDestination dest;
  test_util::TempDir out_;
  static inline test_util::TempDir* dir_ = nullptr;
};

// The two texts with lines and tabs, in the chat's order.
const std::string kLines = "第一行\n第二行";
const std::string kTable = "名字\t数量\n苹果\t3";

TEST_F(WeChatLayoutsTest, FriendsOfTablesWithoutTheOptionalColumns) {
  // Neither table has typeExt; the bare one has no other blob either.
  const auto full_friends = read_wechat_friends(tree(), full());
  ASSERT_TRUE(full_friends) << full_friends.error().message();
  const auto f = to_json_records(*full_friends);
  EXPECT_EQ(user_names(f), (std::vector<std::string>{"wxid_full_owner", "wxid_m3", "wxid_m1"}));
  EXPECT_EQ(f[1]["DisplayName"], "Carol R");
  EXPECT_EQ(f[2]["TypeExt"], 0);
  const auto bare_friends = read_wechat_friends(tree(), bare());
  ASSERT_TRUE(bare_friends) << bare_friends.error().message();
  const auto b = to_json_records(*bare_friends);
  ASSERT_EQ(user_names(b), (std::vector<std::string>{"wxid_pal"}));
  EXPECT_EQ(b[0]["DisplayName"], "Old pal");
  EXPECT_EQ(b[0]["Phone"], "");
  EXPECT_EQ(b[0]["AddTime"], 0);
  // The file-transfer chat is no friend, but its chat is listed with the others.
  const auto chat_list = read_wechat_chat_list(tree(), full());
  ASSERT_TRUE(chat_list) << chat_list.error().message();
  const auto chats = to_json_records(*chat_list);
  EXPECT_EQ(user_names(chats), (std::vector<std::string>{kGroup, "filehelper", "wxid_m1"}));
  EXPECT_EQ(chats[1]["DisplayName"], "文件传输助手");
  EXPECT_EQ(chats[1]["MessageCount"], 1);
}

TEST_F(WeChatLayoutsTest, GroupSendersKeepTheirWholeNicknamesAndTextsTheirLines) {
  const auto page = read_wechat_message_page(tree(), full(), kGroup, 0, 0);
  ASSERT_TRUE(page) << page.error().message();
  const auto r = to_json_records(*page);
  ASSERT_EQ(r.size(), 4u);
  const struct {
    std::string user, name, content;
  } want[] = {{"wxid_m1", "群友1", kLines}, {"wxid_m2", "群友2", kTable}, {"wxid_m3", "Carol R", "hello"}, {"", "", "我也在"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r[i]["SenderUsername"], want[i].user) << i;
    EXPECT_EQ(r[i]["SenderName"], want[i].name) << i;
    EXPECT_EQ(r[i]["Content"], want[i].content) << i;
  }
}

TEST_F(WeChatLayoutsTest, ExportsCarryLinesWhereTheirFormatCan) {
  // CSV quotes them; the tab-separated text has room for neither.
  const auto csv = read_export("csv", export_group("csv"));
  ASSERT_EQ(csv.size(), 5u);
  const std::size_t content = 4, sender = 3;
  EXPECT_EQ(csv[0][content], "Content");
  EXPECT_EQ(csv[1][content], kLines);
  EXPECT_EQ(csv[2][content], kTable);
  EXPECT_EQ(csv[1][sender], "群友1");
  EXPECT_EQ(csv[2][sender], "群友2");
  const auto txt = read_export("txt", export_group("txt"));
  ASSERT_EQ(txt.size(), 5u);
  EXPECT_EQ(txt[1][content], "第一行 第二行");
  EXPECT_EQ(txt[2][content], "名字 数量 苹果 3");

  const auto doc = read_export("json", export_group("json"));
  ASSERT_EQ(doc["messages"].size(), 4u);
  EXPECT_EQ(doc["messages"][0]["content"], kLines);
  EXPECT_EQ(doc["messages"][1]["content"], kTable);
  EXPECT_EQ(doc["messages"][1]["sender"], "群友2");

  const auto sql = run_json({"/usr/bin/python3", std::string(TOBRIN_EXPORT_ORACLE_DIR) + "/sql_column.py",
                             export_group("sql"), "chat_messages", "content"});
  EXPECT_EQ(sql, json({kLines, kTable, "hello", "我也在"}));

  const auto book = run_json({"/usr/bin/python3", std::string(TOBRIN_WORKBOOK_ORACLE_DIR) + "/read_workbook.py",
                              export_group("excel")});
  const auto& rows = book["sheets"][0]["rows"];
  ASSERT_EQ(rows.size(), 5u);
  std::size_t column = 0;
  while (column < rows[0].size() && rows[0][column] != "Content") ++column;
  ASSERT_LT(column, rows[0].size()) << rows[0].dump();
  EXPECT_EQ(rows[1][column], kLines);
  EXPECT_EQ(rows[2][column], kTable);

  // The document shows each text in a bubble that keeps its white space.
  const std::string html = MUST(read_file(export_group("html")));
  EXPECT_NE(html.find(">" + kLines + "<"), std::string::npos);
  EXPECT_NE(html.find(">" + kTable + "<"), std::string::npos);
  EXPECT_NE(html.find("群友2"), std::string::npos);
}

}  // namespace
}  // namespace tobrin::unback::wechat
