#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/confined_dir.h"
#include "i18n/catalogue.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/temp_dir.h"
#include "unback/workbooks/testing/read_workbook.h"
#include "unback/export/testing/scripted_destination.h"
#include "unback/whatsapp/chat_export.h"
#include "unback/whatsapp/export_texts.h"
#include "unback/whatsapp/testing/whatsapp_test_env.h"

namespace tobrin::unback::whatsapp {
namespace {

using nlohmann::json;

json run_json(const std::vector<std::string>& argv) {
  const auto out = test_util::run_program(argv);
  EXPECT_EQ(out.exit_code, 0) << argv.back();
  return out.exit_code == 0 ? json::parse(out.out) : json();
}
json read_export(const std::string& kind, const std::string& path) {
  return run_json({"/usr/bin/python3", std::string(TOBRIN_WHATSAPP_ORACLE_DIR) + "/read_export.py", kind, path});
}
json read_workbook(const std::string& path) {
  return run_json({"/usr/bin/python3", std::string(TOBRIN_WORKBOOK_ORACLE_DIR) + "/read_workbook.py", path});
}
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class WhatsAppTextsTest : public export_::EnglishUtcTest {};

TEST_F(WhatsAppTextsTest, BodiesOfEveryKind) {
  const struct {
    WhatsAppMessage m;
    const char* want;
  } cases[] = {
      {WhatsAppMessage{.Text = "ignored", .Kind = "call", .CallIncoming = true, .CallDuration = 75},
       "Incoming \u00b7 Voice \u00b7 1:15"},
      {WhatsAppMessage{.Kind = "call", .CallVideo = true}, "Outgoing \u00b7 Video"},
      {WhatsAppMessage{.Kind = "call", .CallIncoming = true, .CallMissed = true, .CallDuration = 9},
       "Incoming \u00b7 Voice \u00b7 Missed"},
      {WhatsAppMessage{.Kind = "system", .SystemEvent = "group_welcome"}, "Welcome to the group \u201c\u201d"},
      {WhatsAppMessage{.Kind = "system", .SystemEvent = "group_welcome", .EventSubject = "<Alps>"},
       "Welcome to the group \u201c<Alps>\u201d"},
      {WhatsAppMessage{.Kind = "system", .SystemEvent = "member_joined", .EventActor = "Carl"}, "Carl joined the group"},
      {WhatsAppMessage{.Kind = "system", .SystemEvent = "other"}, ""},
      {WhatsAppMessage{.Text = "kept", .Kind = "system", .SystemEvent = "other"}, "kept"},
      {WhatsAppMessage{.Text = "caption", .Kind = "image", .MediaPath = "a.jpg"}, "caption"},
      {WhatsAppMessage{.Kind = "image", .MediaPath = "a.jpg"}, "[Image]"},
      {WhatsAppMessage{.Kind = "live"}, "[Live Photo]"},
      {WhatsAppMessage{.Kind = "audio"}, "[Voice message]"},
      {WhatsAppMessage{.Kind = "video"}, "[Video]"},
      {WhatsAppMessage{.Kind = "sticker"}, "[Sticker]"},
      {WhatsAppMessage{.Kind = "file", .MediaPath = "d.pdf"}, "[Attachment]"},
      {WhatsAppMessage{.Kind = "odd", .MediaPath = "d.bin"}, "[Attachment]"},
      {WhatsAppMessage{.Kind = "file"}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(render_whatsapp_message_text(c.m), c.want) << c.m.Kind;

  const struct {
    const char* kind;
    const char* label;
  } kinds[] = {{"call", "Call"},       {"live", "Live Photo"}, {"audio", "Voice message"}, {"image", "Image"},
               {"video", "Video"},     {"system", "System message"}, {"sticker", "Sticker"}, {"file", "File"},
               {"text", "Text"},       {"Image", "Text"},      {"", "Text"}};
  for (const auto& k : kinds) EXPECT_EQ(whatsapp_kind_label(k.kind), k.label) << k.kind;
  EXPECT_EQ(whatsapp_direction_label(true), "Sent");
  EXPECT_EQ(whatsapp_direction_label(false), "Received");
  EXPECT_EQ(whatsapp_sender_label({.FromMe = true, .SenderName = "Anna"}, "Chat"), "Me");
  EXPECT_EQ(whatsapp_sender_label({.SenderName = "Anna"}, "Chat"), "Anna");
  EXPECT_EQ(whatsapp_sender_label({}, "Chat"), "Chat");

  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(render_whatsapp_message_text({.Kind = "call", .CallIncoming = true, .CallMissed = true}),
            "呼入 \u00b7 语音 \u00b7 未接");
  EXPECT_EQ(whatsapp_kind_label("sticker"), "贴纸");
  EXPECT_EQ(whatsapp_sender_label({.FromMe = true}, ""), "我");
}

// A WhatsApp tree with a script in a text and markup in a name.
class WhatsAppExportTest : public export_::ScriptedExportTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test_util::TempDir();
    make_tree(dir_->path() / "tree");
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                                      "import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                                      "c.execute(\"UPDATE ZWAMESSAGE SET ZTEXT='<img src=x onerror=\\\"document.title=1\\\">"
                                      " & \\\"quoted\\\"' WHERE Z_PK=2\"); c.commit()",
                                      (dir_->path() / "tree/Apps/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite")
                                          .string()})
                  .exit_code,
              0);
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::string tree() { return (dir_->path() / "tree").string(); }

  Result<export_::Written> export_to(const std::string& file, const std::string& jid, const std::string& format) {
    dest.answer({(out_.path() / file).string(), ""});
    return export_whatsapp_chat(dest, tree(), jid, format);
  }
  std::vector<std::string> written() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(out_.path()))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), out_.path()).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  test_util::TempDir out_;
  static inline test_util::TempDir* dir_ = nullptr;
};

TEST_F(WhatsAppExportTest, RefusalsComeBeforeAnyReadingOrDialog) {
  const struct {
    const char* jid;
    const char* format;
    const char* message;
  } cases[] = {{"  ", "bogus", "export_whatsapp_no_chat"},
               {"", "csv", "export_whatsapp_no_chat"},
               {kPeer, "xlsx", "export_format_unsupported"},
               {kPeer, "", "export_format_unsupported"}};
  for (const auto& c : cases) {
    const auto r = export_whatsapp_chat(dest, tree(), c.jid, c.format);
    EXPECT_FALSE(r) << c.format;
    EXPECT_EQ(export_::refusal_of(r), c.message) << c.format;
  }
  // No WhatsApp data: the empty envelope, and no dialog.
  const auto none = export_whatsapp_chat(dest, out_.path().string(), kPeer, " Excel ");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->cancelled());
  EXPECT_TRUE(dest.asked.empty());
}

TEST_F(WhatsAppExportTest, CancelAndDialogErrorWriteNothing) {
  for (const char* format : {"csv", "txt", "json", "sql", "html", "excel"}) {
    const auto cancelled = export_whatsapp_chat(dest, tree(), kPeer, format);
    ASSERT_TRUE(cancelled) << format;
    EXPECT_TRUE(cancelled->cancelled()) << format;
    dest.answer({"", "the dialog broke"});
    const auto failed = export_whatsapp_chat(dest, tree(), kPeer, format);
    EXPECT_FALSE(failed) << format;
    EXPECT_NE(failed.error().text().find("the dialog broke"), std::string::npos) << format;
  }
  EXPECT_TRUE(written().empty());
  ASSERT_EQ(dest.asked.size(), 12u);
  EXPECT_EQ(dest.asked[0].default_name.substr(0, 11), "4915550001_");
  EXPECT_TRUE(dest.asked[0].default_name.ends_with(".csv"));
  EXPECT_EQ(dest.asked[10].pattern, "*.xlsx");
  EXPECT_EQ(dest.asked[8].pattern, "*.html");
}

TEST_F(WhatsAppExportTest, TablesInBothDelimitedFormats) {
  const auto r = export_to("chat.csv", kPeer, " CSV ");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->path, (out_.path() / "chat.csv").string());
  const auto rows = read_export("csv", r->path);
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0], json({"Time", "Direction", "Type", "Sender", "Content", "Media"}));
  const struct {
    std::size_t row;
    std::vector<std::string> cells;
  } want[] = {
      {1, {"2023-03-08 20:26", "Received", "Text", "Anna Push", "hello", ""}},
      {2, {"2023-03-08 20:26", "Sent", "Text", "Me", "<img src=x onerror=\"document.title=1\"> & \"quoted\"", ""}},
      // A live photo: the picture and its clip.
      {3, {"2023-03-08 20:26", "Received", "Live Photo", "Anna Push", "[Live Photo]",
           "media/IMG_1.jpg\nmedia/IMG_1.MOV"}},
      {4, {"2023-03-08 20:27", "Received", "Image", "Anna Push", "[Image]", ""}},  // no file
      {5, {"2023-03-08 20:27", "Received", "Video", "Anna Push", "[Video]", "media/IMG_2.mov"}},
      {6, {"2023-03-08 20:27", "Received", "Voice message", "Anna Push", "[Voice message]", "media/voice.opus"}},
      {7, {"2023-03-08 20:27", "Sent", "Call", "Me", "Outgoing \u00b7 Video \u00b7 0:30", ""}},
      {8, {"2023-03-08 20:27", "Received", "Call", "Anna Push", "Incoming \u00b7 Voice", ""}},
      {9, {"2023-03-08 20:27", "Received", "File", "Anna Push", "[Attachment]", "media/doc.pdf"}},
      {11, {"2023-03-08 20:27", "Received", "Sticker", "Anna Push", "[Sticker]", "media/sticker.webp"}},
  };
  for (const auto& w : want) EXPECT_EQ(rows[w.row], json(w.cells)) << w.row;

  const auto t = export_to("chat.txt", kPeer, "txt");
  ASSERT_TRUE(t) << t.error().text();
  const auto lines = read_export("txt", t->path);
  ASSERT_EQ(lines.size(), 14u);
  // Line breaks inside a cell become blanks in the text table.
  EXPECT_EQ(lines[3][5], "media/IMG_1.jpg media/IMG_1.MOV");
  EXPECT_EQ(lines[2][4], rows[2][4]);
}

TEST_F(WhatsAppExportTest, ArchiveCarriesTheOwnerAndTheCopiedMedia) {
  const auto r = export_to("chat.json", kGroup, "json");
  ASSERT_TRUE(r) << r.error().text();
  const auto doc = read_export("json", r->path);
  EXPECT_EQ(doc["app"], "whatsapp");
  EXPECT_EQ(doc["account"], kOwner);
  EXPECT_EQ(doc["chatId"], kGroup);
  EXPECT_EQ(doc["title"], "Trip \u200e group");
  ASSERT_EQ(doc["messageCount"], 7);
  EXPECT_EQ(doc["messages"][0]["sender"], "Carl Push");
  EXPECT_EQ(doc["messages"][0]["senderId"], "4915550003@s.whatsapp.net");
  EXPECT_EQ(doc["messages"][2]["sender"], "Me");
  EXPECT_EQ(doc["messages"][3]["content"], "Welcome to the group \u201cAlps\u201d");
  EXPECT_EQ(doc["messages"][4]["type"], "System message");

  const auto peer = export_to("peer.sql", kPeer, "sql");
  ASSERT_TRUE(peer) << peer.error().text();
  const std::string sql = slurp(peer->path);
  EXPECT_NE(sql.find("'media/IMG_1.MOV'"), std::string::npos);
  EXPECT_NE(sql.find("'4915559999@s.whatsapp.net'"), std::string::npos);
}

TEST_F(WhatsAppExportTest, WorkbookWithAvatarsPicturesAndClipLines) {
  const auto r = export_to("chat.xlsx", kPeer, "excel");
  ASSERT_TRUE(r) << r.error().text();
  const auto book = read_workbook(r->path);
  ASSERT_EQ(book["sheets"].size(), 1u);
  const auto& sheet = book["sheets"][0];
  EXPECT_EQ(sheet["name"], "Anna\u00a0 Peer");  // the trimmed title as a tab name
  const auto& rows = sheet["rows"];
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0], json({"Time", "Direction", "Type", "Sender", "Avatar", "Avatar Picture", "Content", "Media",
                           "Media Image", "ID"}));
  auto cell = [&](std::size_t row, int col) -> std::string {
    const auto& v = rows[row][col];
    return v.is_null() ? std::string() : v.get<std::string>();
  };
  // The peer's avatar once, the owner's as "me".
  EXPECT_EQ(cell(1, 4), "avatars/4915550001.png");
  EXPECT_EQ(cell(2, 4), "avatars/me.jpg");
  EXPECT_EQ(cell(3, 4), "avatars/4915550001.png");
  // Live photo: the picture saved under its ID, then the clip; the text gives way to the picture.
  EXPECT_EQ(cell(3, 7), "media/3.png\nmedia/IMG_1.MOV");
  EXPECT_EQ(cell(3, 6), "");
  // A video keeps its text, names the copied file and shows its thumbnail.
  EXPECT_EQ(cell(5, 6), "[Video]");
  EXPECT_EQ(cell(5, 7), "media/IMG_2.mov");
  // WebP: saved and named, never embedded.
  EXPECT_EQ(cell(11, 7), "media/16.webp");
  EXPECT_EQ(cell(11, 6), "[Sticker]");
  EXPECT_EQ(cell(11, 9), "16");
  std::map<std::pair<int, int>, std::string> pictures;
  for (const auto& img : sheet["images"]) pictures[{img["row"], img["col"]}] = img["format"];
  EXPECT_EQ(pictures.at({3, 8}), "PNG");   // sheet row 4: the live photo
  EXPECT_EQ(pictures.at({5, 8}), "JPEG");  // the video's thumbnail
  EXPECT_FALSE(pictures.contains({11, 8}));
  EXPECT_EQ(pictures.at({1, 5}), "PNG");
  EXPECT_EQ(pictures.at({2, 5}), "JPEG");
  for (const auto& [row, height] : sheet["heights"].items()) EXPECT_EQ(height, 84) << row;
  EXPECT_EQ(sheet["heights"].size(), 13u);
  // LibreOffice opens it too.
  const auto converted = out_.path() / "converted";
  const auto lo = test_util::run_program(
      {"/usr/bin/soffice", "-env:UserInstallation=file://" + (out_.path() / "lo-profile").string(), "--headless",
       "--convert-to", "csv", "--outdir", converted.string(), r->path});
  EXPECT_EQ(lo.exit_code, 0);
  EXPECT_NE(slurp(converted / "chat.csv").find("Anna Push"), std::string::npos);
  const auto files = written();
  for (const char* f : {"chat/avatars/4915550001.png", "chat/avatars/me.jpg", "chat/media/3.png",
                        "chat/media/IMG_1.MOV", "chat/media/16.webp", "chat/media/IMG_2.mov", "chat.xlsx"})
    EXPECT_NE(std::find(files.begin(), files.end(), f), files.end()) << f;
}

TEST_F(WhatsAppExportTest, HtmlDocumentEscapesAndLinksTheCopies) {
  const auto r = export_to("chat.html", kPeer, "html");
  ASSERT_TRUE(r) << r.error().text();
  const std::string html = slurp(r->path);
  for (const char* part : {
           "<title>Anna\u00a0 Peer</title>",
           "<div class=\"jid\">4915550001@s.whatsapp.net</div>",
           "Messages: 13</div>",
           "&lt;img src=x onerror=&#34;document.title=1&#34;&gt; &amp; &#34;quoted&#34;",
           "<div class=\"msg me\">",
           "<div class=\"bubble media\"><div class=\"content\"></div><div class=\"poster\"><a href=\"media/IMG_1.jpg\">",
           "<audio class=\"audio\" controls preload=\"metadata\" src=\"media/voice.opus\">",
           "poster=\"media/x2.jpg\" src=\"media/IMG_2.mov\"",
           "<img class=\"avatar\" src=\"avatars/4915550001-300.jpg\"",
           "<img class=\"avatar sm\" src=\"avatars/me.jpg\"",
           "<div class=\"content\">[Attachment]</div></div>",  // a document: nothing copied, no element
       })
    EXPECT_NE(html.find(part), std::string::npos) << part;
  EXPECT_EQ(html.find("<img src=x"), std::string::npos);
  const auto files = written();
  EXPECT_NE(std::find(files.begin(), files.end(), "chat/media/IMG_1.MOV"), files.end());  // copied, not linked
  EXPECT_EQ(std::find(files.begin(), files.end(), "chat/media/doc.pdf"), files.end());
  EXPECT_EQ(html.find("IMG_1.MOV"), std::string::npos);
}

std::vector<std::string> workbook_pictures(const fs::path& xlsx) {
  return workbooks::testing::workbook_pictures(TOBRIN_WORKBOOK_ORACLE_DIR, xlsx.string());
}

using test_util::Plant;

// A chat whose picture, video, thumbnail, voice message and profile
// pictures are planted as links (to a sentinel folder beside the tree, or
// inside it): the viewer's media, audio, chat list and account avatar and
// every chat export hand out nothing from outside and change nothing there;
// a link that stays inside serves its file.
class WhatsAppMediaLinksTest : public export_::ScriptedExportTest, public ::testing::WithParamInterface<Plant> {
 protected:
  void SetUp() override {
    ScriptedExportTest::SetUp();
    make_tree(tree());
    const fs::path container = tree() / "Apps/group.net.whatsapp.WhatsApp.shared";
    const fs::path media = container / "Message/Media";
    files = {{"picture", media / "4915550001@s.whatsapp.net/a/b/IMG_1.jpg"},
             {"video", media / "x/IMG_2.mov"},
             {"thumb", media / "thumbs/x2.jpg"},
             {"voice", media / "x/voice.opus"},
             {"avatar", container / "Media/Profile/4915550001-300.jpg"},
             {"owner", container / "Media/Profile/4915559999.thumb"}};
    sentinel.emplace(dir.path() / "sentinel");
    own = test_util::plant_files(*sentinel, GetParam(), container, files,
                                 {{"picture", "\x89PNG\r\n\x1A\n secret picture"},
                                  {"video", "....ftypqt   secret video"},
                                  {"thumb", "\xFF\xD8\xFF secret thumbnail"},
                                  {"voice", "OggS secret voice"},
                                  {"avatar", "\x89PNG\r\n\x1A\n secret avatar"},
                                  {"owner", "\xFF\xD8\xFF secret owner"}},
                                 {"Message/Media/4915550001@s.whatsapp.net", "Message/Media/x", "Message/Media/thumbs",
                                  "Media/Profile"});
  }
  fs::path tree() const { return dir.path() / "tree"; }

  test_util::TempDir dir;
  std::map<std::string, fs::path> files;
  std::map<std::string, std::string> own;
  std::optional<test_util::SentinelFolder> sentinel;
};

TEST_P(WhatsAppMediaLinksTest, ReadsAndExportsHandOutNothingFromOutside) {
  const std::string t = tree().string();
  using test_util::answer_text;
  using test_util::reading;
  const auto chat_export = [&](std::string format, std::string file) {
    return [=, this](const fs::path& out) {
      dest.answer({(out / file).string(), ""});
      return export_::written_text(export_whatsapp_chat(dest, t, kPeer, format));
    };
  };
  const std::vector<test_util::LeakCase> cases = {
      {"media", reading([=] { return whatsapp_media_data_url(t, "Media/4915550001@s.whatsapp.net/a/b/IMG_1.jpg"); }),
       {"picture"}, {}},
      {"audio", reading([=] { return whatsapp_audio_data_url(t, "Media/x/voice.opus"); }), {"voice"}, {}},
      {"chats", reading([=] { return read_whatsapp_chats(t); }), {"avatar"}, {}},
      {"account avatar", reading([=] { return whatsapp_account_avatar(t); }), {"owner"}, {}},
      {"csv", chat_export("csv", "anna.csv"), {"picture", "video", "voice"}, {}},
      {"json", chat_export("json", "anna.json"), {"picture", "video", "voice"}, {}},
      {"excel", chat_export("excel", "anna.xlsx"), {"picture", "video", "voice", "avatar"}, {}},
      {"html", chat_export("html", "anna.html"), {"picture", "video", "thumb", "voice", "avatar"}, {}},
  };
  const bool served = GetParam() == Plant::kInsideLink && confined_by_kernel();
  test_util::expect_no_leaks(*sentinel, cases, dir.path(), workbook_pictures, served ? &own : nullptr);
}

INSTANTIATE_TEST_SUITE_P(Plants, WhatsAppMediaLinksTest, test_util::all_plants(),
                         [](const auto& info) { return test_util::plant_name(info.param); });

}  // namespace
}  // namespace tobrin::unback::whatsapp
