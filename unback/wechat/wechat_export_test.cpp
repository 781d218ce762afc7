#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>

#include "base/confined_dir.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "unback/export/testing/scripted_destination.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/workbooks/testing/read_workbook.h"
#include "unback/wechat/accounts.h"
#include "unback/wechat/avatar_download.h"
#include "unback/wechat/exports.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/voice.h"
#include "unback/wechat/wechat_service.h"
#include "unback/wechat/testing/wechat_test_env.h"

namespace tobrin::unback::wechat {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

json run_json(const std::vector<std::string>& argv) {
  const auto out = test_util::run_program(argv);
  EXPECT_EQ(out.exit_code, 0) << argv.back();
  return out.exit_code == 0 ? json::parse(out.out) : json();
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WeChatExportTest : public WeChatTreeTest {
 protected:
  std::string target(const std::string& name) {
    const auto p = (out_.path() / name).string();
    dest.answer({p, ""});
    return p;
  }
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(out_.path()))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), out_.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  json read_table(const std::string& kind, const std::string& path) {
    return run_json({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/read_export.py", kind, path});
  }
  json read_workbook(const std::string& path) {
    return run_json({"/usr/bin/python3", std::string(TOBRIN_WORKBOOK_ORACLE_DIR) + "/read_workbook.py", path});
  }
  export_::ScriptedDestination dest;
  test_util::TempDir out_;
};

TEST_F(WeChatExportTest, ContactsRefusedBeforeAnyDialog) {
  const auto bad = export_wechat_contacts(dest, tree(), account_a(), "vcf", {});
  EXPECT_FALSE(bad);
  EXPECT_EQ(export_::refusal_of(bad), "export_format_unsupported");
  // Groups and official accounts are no friends: nothing to export.
  const auto none = export_wechat_contacts(dest, tree(), account_a(), "csv", {"12345@chatroom", "gh_news", "nobody"});
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("no data to export"), std::string::npos);
  EXPECT_FALSE(export_wechat_contacts(dest, tree(), "../x", "csv", {}));
  EXPECT_TRUE(dest.asked.empty());
  // Cancelled: nothing written, not even the companion folder.
  const auto cancelled = export_wechat_contacts(dest, tree(), account_a(), " Excel ", {});
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancelled());
  ASSERT_EQ(dest.asked.size(), 1u);
  EXPECT_EQ(dest.asked[0].title, "Export WeChat Contacts (Excel)");
  EXPECT_TRUE(written().empty());
}

TEST_F(WeChatExportTest, ContactTablesKeepTheFriendOrderAndNameTheAvatars) {
  target("all.csv");
  const auto r = export_wechat_contacts(dest, tree(), account_a(), "csv", {});
  ASSERT_TRUE(r) << r.error().text();
  const auto all = read_table("csv", r->path);
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0], json({"Name", "WeChat ID", "User ID", "Phone", "Added", "Avatar"}));
  // A selection given twice and out of order: each contact once, in friend order.
  target("some.csv");
  const auto some = export_wechat_contacts(dest, tree(), account_a(), "CSV", {"wxid_bob", "wxid_carol", "wxid_bob"});
  ASSERT_TRUE(some) << some.error().text();
  const auto rows = read_table("csv", some->path);
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> order;
  for (std::size_t i = 1; i < all.size(); ++i)
    if (all[i][2] == "wxid_bob" || all[i][2] == "wxid_carol") order.push_back(all[i][2]);
  EXPECT_EQ(rows[1][2], order[0]);
  EXPECT_EQ(rows[2][2], order[1]);
  for (const auto& row : rows) {
    if (row[2] != "wxid_bob") continue;
    EXPECT_EQ(row[0], "Bobby");
    EXPECT_EQ(row[1], "bob01");
    EXPECT_EQ(row[4], "2020-09-13 12:26");
    EXPECT_EQ(row[5], "avatars/wxid_bob.png");
  }
  EXPECT_TRUE(fs::exists(out_.path() / "some/avatars/wxid_bob.png"));

  target("contacts.json");
  const auto j = export_wechat_contacts(dest, tree(), account_a(), "json", {"wxid_zed"});
  ASSERT_TRUE(j) << j.error().text();
  const auto doc = read_table("json", j->path);
  EXPECT_EQ(doc.dump().find("avatars/"), std::string::npos);  // no avatar, no file
  EXPECT_NE(doc.dump().find("wxid_zed"), std::string::npos);
  EXPECT_FALSE(fs::exists(out_.path() / "contacts"));
}

TEST_F(WeChatExportTest, ContactWorkbookEmbedsAvatarsAtColumnC) {
  target("friends.xlsx");
  const auto r = export_wechat_contacts(dest, tree(), account_a(), "excel", {});
  ASSERT_TRUE(r) << r.error().text();
  const auto book = read_workbook(r->path);
  const auto& sheet = book["sheets"][0];
  EXPECT_EQ(sheet["rows"][0], json({"Name", "Avatar", "Avatar Image", "WeChat ID", "User ID", "Phone", "Added"}));
  std::size_t with_avatar = 0;
  for (std::size_t i = 1; i < sheet["rows"].size(); ++i)
    if (sheet["rows"][i][1].is_string() && !sheet["rows"][i][1].get<std::string>().empty()) ++with_avatar;
  ASSERT_GT(with_avatar, 0u);
  EXPECT_EQ(sheet["images"].size(), with_avatar);
  for (const auto& img : sheet["images"]) {
    EXPECT_EQ(img["col"], 2);
    EXPECT_EQ(sheet["heights"][std::to_string(img["row"].get<int>() + 1)], 84);
  }
}

TEST_F(WeChatExportTest, ChatFormatsThroughOneEntry) {
  const auto bad = export_wechat_chat(dest, tree(), account_a(), "wxid_bob", "xlsx", "");
  EXPECT_FALSE(bad);
  EXPECT_EQ(export_::refusal_of(bad), "export_format_unsupported");
  EXPECT_FALSE(export_wechat_chat(dest, tree(), "../x", "wxid_bob", "csv", ""));

  target("bob.csv");
  const auto csv = export_wechat_chat(dest, tree(), account_a(), "wxid_bob", " CSV ", "");
  ASSERT_TRUE(csv) << csv.error().text();
  const auto rows = read_table("csv", csv->path);
  ASSERT_EQ(rows.size(), 451u);
  EXPECT_EQ(rows[0], json({"Time", "Direction", "Type", "Sender", "Content", "Media"}));
  EXPECT_EQ(rows[5][5], "media/5.pic");

  target("bob.json");
  const auto archive = export_wechat_chat(dest, tree(), account_a(), "wxid_bob", "json", "");
  ASSERT_TRUE(archive) << archive.error().text();
  const auto doc = read_table("json", archive->path);
  EXPECT_EQ(doc["app"], "wechat");
  EXPECT_EQ(doc["chatId"], "wxid_bob");
  EXPECT_EQ(doc["title"], "Bobby");
  EXPECT_EQ(doc["messageCount"], 450);

  target("bob.xlsx");
  const auto book = export_wechat_chat(dest, tree(), account_a(), "wxid_bob", "excel", "");
  ASSERT_TRUE(book) << book.error().text();
  const auto sheet = read_workbook(book->path)["sheets"][0];
  EXPECT_EQ(sheet["name"], "Bobby");
  ASSERT_EQ(sheet["rows"].size(), 451u);
  EXPECT_EQ(sheet["rows"][0][9], "LocalID");
  EXPECT_EQ(sheet["rows"][0][10], "ServerID");
  const auto& image = sheet["rows"][5];  // message 5: a PNG picture
  EXPECT_EQ(image[7], "media/5.png");
  EXPECT_TRUE(image[6].is_null() || image[6] == "");
  EXPECT_EQ(image[9], "5");
  EXPECT_EQ(image[10], "9005");
  const auto& video = sheet["rows"][7];
  EXPECT_EQ(video[7], "media/7.mp4");
  bool image_at_i = false;
  for (const auto& img : sheet["images"])
    if (img["row"] == 5 && img["col"] == 8) image_at_i = true;
  EXPECT_TRUE(image_at_i);
}

TEST_F(WeChatExportTest, HtmlDocumentWithCopiedAvatarsAndMedia) {
  target("bob.html");
  const auto r = export_wechat_chat(dest, tree(), account_a(), "wxid_bob", "html", "");
  ASSERT_TRUE(r) << r.error().text();
  const std::string html = slurp(r->path);
  for (const char* part : {"<title>Bobby</title>", "<div class=\"sub\">wxid_bob</div>", "<div class=\"sub\">450</div>",
                           "src=\"avatars/peer1.png\"", "src=\"avatars/me2.jpg\"", "<div class=\"msg me\">",
                           // The picture has the peer avatar's bytes: one data URL, one file.
                           "<div class=\"bubble media\"><div class=\"text\"></div><img class=\"thumb\" src=\"avatars/peer1.png\""})
    EXPECT_NE(html.find(part), std::string::npos) << part;
  const auto files = written();
  EXPECT_NE(std::find(files.begin(), files.end(), "bob/avatars/peer1.png"), files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "bob/media/7.mp4"), files.end());
}

TEST_F(WeChatExportTest, ChatDocumentRowsAndEscaping) {
  std::vector<WeChatMessage> ms(4);
  ms[0] = {.CreateTime = 0, .IsFromMe = false, .Type = 1, .TypeLabel = "Text", .SenderUsername = "wxid_u",
           .Content = "<b>\"x\" & 'y'</b>\nline"};
  ms[1] = {.CreateTime = 1700000000, .IsFromMe = true, .Type = 3, .TypeLabel = "Image", .Content = "[Image]",
           .MediaDataURL = "media/a b.png"};
  ms[2] = {.Type = 3, .TypeLabel = "Image", .Content = "[Image]"};
  ms[3] = {.Type = 43, .TypeLabel = "Video", .SenderName = "Eve", .Content = "[Video]", .MediaDataURL = "media/p.jpg",
           .VoicePath = "media/v.wav", .VideoPath = "media/v.mp4"};
  const std::string group = build_wechat_chat_html("", "team@chatroom", "", "", ms);
  for (const char* part : {
           "<title></title>", "<div class=\"avatar\">?</div><div class=\"title\">",
           "<div class=\"sub\">4</div>",
           "<div class=\"time\"></div>",
           "<div class=\"sender\">wxid_u</div>",
           "&lt;b&gt;&#34;x&#34; &amp; &#39;y&#39;&lt;/b&gt;\nline",
           "<div class=\"bubble media\"><div class=\"text\"></div><img class=\"thumb\" src=\"media/a%20b.png\"",
           "<div class=\"bubble\"><div class=\"text\">[Image]</div></div>",
           "poster=\"media/p.jpg\" src=\"media/v.mp4\"></video><audio class=\"audio\" controls preload=\"metadata\" "
           "src=\"media/v.wav\">",
           "<div class=\"avatar\">E</div>",
           "<div class=\"avatar\">M</div></div></div>",  // the owner's placeholder after the bubble
       })
    EXPECT_NE(group.find(part), std::string::npos) << part;
  EXPECT_EQ(group.find("<b>"), std::string::npos);
  // One-to-one: a peer without avatar or name shows the chat's.
  const std::string direct = build_wechat_chat_html("Carol", "wxid_carol", "avatars/peer1.png", "", {ms[0]});
  EXPECT_NE(direct.find("<img class=\"avatar\" src=\"avatars/peer1.png\" alt=\"\"><div class=\"main\">"),
            std::string::npos);
}

std::vector<std::string> workbook_pictures(const fs::path& xlsx) {
  return workbooks::testing::workbook_pictures(TOBRIN_WORKBOOK_ORACLE_DIR, xlsx.string());
}

using test_util::Plant;

// A chat whose picture, video, poster and voice files are planted as links
// (to a sentinel folder beside the tree, or inside the tree): the media
// reads of the viewer and every chat export hand out nothing from outside
// and change nothing there; a link that stays inside serves its file.
class WeChatMediaLinksTest : public WeChatExportTest, public ::testing::WithParamInterface<Plant> {
 protected:
  void SetUp() override {
    WeChatExportTest::SetUp();
    t = fresh_tree();
    const fs::path bob = fs::path(wechat_documents_dir(t)) / account_a();
    const std::string chat = md5_hex("wxid_bob");
    files = {{"picture", bob / "Img" / chat / "5.pic"},
             {"video", bob / "Video" / chat / "7.mp4"},
             {"poster", bob / "Video" / chat / "7.video_thum"},
             {"voice", bob / "Audio" / chat / "9.m4a"}};
    sentinel.emplace(own_dir_.path() / "sentinel");
    own = test_util::plant_files(*sentinel, GetParam(), bob, files,
                                 {{"picture", "\x89PNG\r\n\x1A\n secret picture"},
                                  {"video", "....ftypmp42 secret video"},
                                  {"poster", "\xFF\xD8\xFF secret poster"},
                                  {"voice", "secret voice"}},
                                 {"Img/" + chat, "Video/" + chat, "Audio/" + chat});
  }

  std::string t;
  std::map<std::string, fs::path> files;
  std::map<std::string, std::string> own;
  std::optional<test_util::SentinelFolder> sentinel;
};

TEST_P(WeChatMediaLinksTest, ReadsAndExportsHandOutNothingFromOutside) {
  using test_util::answer_text;
  using test_util::reading;
  const auto chat_export = [&](std::string format, std::string file) {
    return [=, this](const fs::path& out) {
      dest.answer({(out / file).string(), ""});
      return export_::written_text(export_wechat_chat(dest, t, account_a(), "wxid_bob", format, ""));
    };
  };
  const std::string a = account_a();
  const std::vector<test_util::LeakCase> cases = {
      {"media 5", reading([=, this] { return wechat_media_data_url(t, a, "wxid_bob", 5); }), {"picture"}, {}},
      {"media 7", reading([=, this] { return wechat_media_data_url(t, a, "wxid_bob", 7); }), {"poster"}, {}},
      {"audio 9", reading([=, this] { return wechat_audio_data_url(t, a, "wxid_bob", 9, ""); }), {"voice"}, {}},
      {"csv", chat_export("csv", "bob.csv"), {"picture", "video", "voice"}, {}},
      {"json", chat_export("json", "bob.json"), {"picture", "video", "voice"}, {}},
      {"excel", chat_export("excel", "bob.xlsx"), {"picture", "video", "voice"}, {}},
      {"html", chat_export("html", "bob.html"), {"picture", "video", "voice"}, {}},
  };
  const bool served = GetParam() == Plant::kInsideLink && confined_by_kernel();
  test_util::expect_no_leaks(*sentinel, cases, out_.path(), workbook_pictures, served ? &own : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plants, WeChatMediaLinksTest, test_util::all_plants(),
                         [](const auto& info) { return test_util::plant_name(info.param); });

// The SHA-256 of bytes, as the workbook oracle gives its pictures.
std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, size));
}

// The avatars of the own account (Bob's, the owner's) and of another one
// (Carol's) planted as links: the contact list, the chat list, a group's
// messages, the avatar calls, the account list and the workbooks hand out
// nothing from outside and change nothing there; a link that stays inside
// serves its file.
class WeChatAvatarLinksTest : public WeChatExportTest, public ::testing::WithParamInterface<Plant> {
 protected:
  void SetUp() override {
    WeChatExportTest::SetUp();
    t = fresh_tree();
    const fs::path container = wechat_account_root_path(t);
    files = {{"bob", container / wechat_avatar_dir(account_a()) / (md5_hex("wxid_bob") + ".pic")},
             {"owner", container / wechat_avatar_dir(account_a()) / (account_a() + ".pic")},
             {"carol", container / wechat_avatar_dir(account_b()) / (md5_hex("wxid_carol") + ".pic")}};
    sentinel.emplace(own_dir_.path() / "sentinel");
    own = test_util::plant_files(*sentinel, GetParam(), container, files,
                                 {{"bob", "\x89PNG\r\n\x1A\n secret bob"},
                                  {"owner", "\xFF\xD8\xFF secret owner"},
                                  {"carol", "\x89PNG\r\n\x1A\n secret carol"}},
                                 {wechat_avatar_dir(account_a()), wechat_avatar_dir(account_b())});
  }

  std::string t;
  std::map<std::string, fs::path> files;
  std::map<std::string, std::string> own;
  std::optional<test_util::SentinelFolder> sentinel;
  AvatarDownloader no_downloads{{}};
};

TEST_P(WeChatAvatarLinksTest, AvatarsComeOnlyFromInsideTheTree) {
  using test_util::answer_text;
  using test_util::reading;
  const std::string a = account_a();
  const auto to = [&](std::string file, std::function<Result<export_::Written>()> run) {
    return [=, this](const fs::path& out) {
      dest.answer({(out / file).string(), ""});
      return export_::written_text(run());
    };
  };
  const std::vector<test_util::LeakCase> cases = {
      {"contacts", reading([=, this] { return read_wechat_friends(t, a); }), {"bob", "carol"}, {}},
      {"chats", reading([=, this] { return read_wechat_chat_list(t, a); }), {"bob"}, {}},
      {"group messages", reading([=, this] { return read_wechat_message_page(t, a, "12345@chatroom", 50, 0); }),
       {"bob", "carol"}, {}},
      {"avatar", reading([=, this] { return wechat_user_avatar(t, a, "wxid_carol", no_downloads); }), {"carol"}, {}},
      {"own avatar", reading([=, this] { return wechat_account_avatar(t, a, no_downloads); }), {"owner"}, {}},
      {"accounts", reading([=, this] { return list_wechat_accounts(t); }), {"owner"}, {}},
      {"contacts workbook", to("contacts.xlsx", [=, this] { return export_wechat_contacts(dest, t, a, "excel", {}); }), {},
       {sha256_hex(own["bob"]), sha256_hex(own["carol"])}},
      {"group workbook",
       to("group.xlsx", [=, this] { return export_wechat_chat(dest, t, a, "12345@chatroom", "excel", ""); }), {},
       {sha256_hex(own["bob"]), sha256_hex(own["carol"])}},
  };
  const bool served = GetParam() == Plant::kInsideLink && confined_by_kernel();
  test_util::expect_no_leaks(*sentinel, cases, out_.path(), workbook_pictures, served ? &own : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plants, WeChatAvatarLinksTest, test_util::all_plants(),
                         [](const auto& info) { return test_util::plant_name(info.param); });

}  // namespace
}  // namespace tobrin::unback::wechat
