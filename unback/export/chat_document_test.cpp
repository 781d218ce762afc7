#include "unback/export/chat_document.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/file_util.h"
#include "testing/test_util/temp_dir.h"
#include "unback/export/testing/scripted_destination.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

struct FakeWeChatMessage {
  std::int64_t ID = 0;
  std::int64_t CreateTime = 0;
  bool IsFromMe = false;
  std::string TypeLabel, SenderUsername, SenderName, Content, MediaPath, VoicePath, VideoPath, MotionPath;
};

struct FakeWhatsAppMessage {
  std::int64_t ID = 0;
  bool FromMe = false;
  std::string SenderJID, SenderName, Text;
  std::int64_t Time = 0;
  std::string Kind, MediaPath, MotionPath;
};

// Marks each label with its inputs, so the test sees what the adapter asked.
struct MarkingWhatsAppLabels {
  std::string direction(bool from_me) const { return from_me ? "out" : "in"; }
  std::string kind(std::string_view kind) const { return "kind:" + std::string(kind); }
  std::string sender(std::string_view chat_name, const FakeWhatsAppMessage& m) const {
    return std::string(chat_name) + "/" + m.SenderName;
  }
  std::string text(const FakeWhatsAppMessage& m) const { return "text:" + m.Text; }
};

class ChatDocumentTest : public ScriptedExportTest {
 protected:
  void SetUp() override {
    ScriptedExportTest::SetUp();
    fs::create_directories(source() / "img");
    std::ofstream(source() / "img" / "a.jpg") << "JPEG";
    std::ofstream(source() / "clip.mov") << "MOV";
    std::ofstream(dir.path() / "outside.jpg") << "SECRET";
  }
  fs::path source() const { return dir.path() / "account"; }

  test_util::TempDir dir;
};

TEST_F(ChatDocumentTest, WeChatMessagesBecomeTheDocumentWithLabels) {
  const std::vector<FakeWeChatMessage> messages = {
      {1, 1704164645, true, "Text", "wxid_me", "", "hi", "", "", "", ""},
      {2, 0, false, "Voice", "wxid_bo", "", "", "", "voice/2.amr", "", ""},
      {3, 5, false, "Image", "", "", "", "img/a.jpg", "", "", ""},
  };
  const ChatExport chat = wechat_to_chat_export("wxid_me", "wxid_bo", "Bo", messages);
  EXPECT_EQ(chat.app, "wechat");
  ASSERT_EQ(chat.messages.size(), 3u);
  EXPECT_EQ(chat.messages[0].sender, "Me");
  EXPECT_EQ(chat.messages[0].direction, "Sent");
  EXPECT_EQ(chat.messages[0].time, "2024-01-02 03:04:05");
  EXPECT_EQ(chat.messages[1].sender, "wxid_bo");
  EXPECT_EQ(chat.messages[1].direction, "Received");
  EXPECT_EQ(chat.messages[1].time, "");
  EXPECT_EQ(chat.messages[1].media_path, "voice/2.amr");  // the voice file stands in for missing media
  EXPECT_EQ(chat.messages[1].voice_source, "voice/2.amr");
  EXPECT_EQ(chat.messages[2].sender, "Bo");  // neither name nor id: the chat's title
}

TEST_F(ChatDocumentTest, WhatsAppMessagesBecomeTheDocumentThroughTheirLabels) {
  const std::vector<FakeWhatsAppMessage> messages = {
      {10, true, "", "", "hello", 1704164645, "text", "", ""},
      {11, false, "49111@s.whatsapp.net", "Ann", "", 0, "image", "Media/a.jpg", "Media/a.mov"},
  };
  const ChatExport chat = whatsapp_to_chat_export("", "grp@g.us", "Team", messages, MarkingWhatsAppLabels{});
  EXPECT_EQ(chat.app, "whatsapp");
  EXPECT_EQ(chat.account, "");
  EXPECT_EQ(chat.chat_id, "grp@g.us");
  EXPECT_EQ(chat.title, "Team");
  ASSERT_EQ(chat.messages.size(), 2u);
  const auto& a = chat.messages[0];
  EXPECT_EQ(a.id, 10);
  EXPECT_EQ(a.time, "2024-01-02 03:04:05");
  EXPECT_EQ(a.timestamp, 1704164645);
  EXPECT_TRUE(a.from_me);
  EXPECT_EQ(a.direction, "out");
  EXPECT_EQ(a.type, "kind:text");
  EXPECT_EQ(a.content, "text:hello");
  EXPECT_EQ(a.sender, "Team/");
  const auto& b = chat.messages[1];
  EXPECT_EQ(b.time, "");
  EXPECT_EQ(b.direction, "in");
  EXPECT_EQ(b.sender, "Team/Ann");
  EXPECT_EQ(b.sender_id, "49111@s.whatsapp.net");
  EXPECT_EQ(b.media_path, "Media/a.jpg");
  EXPECT_EQ(b.motion_path, "Media/a.mov");
  EXPECT_EQ(b.video_path, "");
  EXPECT_EQ(b.voice_source, "");
  // No own identifier: the document has no account member.
  EXPECT_FALSE(nlohmann::json::parse(write_chat_json(chat)).contains("account"));
}

TEST_F(ChatDocumentTest, WeChatMessagesTableCopiesEachMessagesMediaIntoItsCell) {
  const std::vector<FakeWeChatMessage> messages = {
      {1, 1704164645, true, "Image", "wxid_me", "", "look", "img/a.jpg", "", "clip.mov", "../outside.jpg"},
      {2, 0, false, "Voice", "wxid_bo", "Bo B", "", "", "voice/2.amr", "", "clip.mov"},
      {3, 5, false, "Text", "", "", "<b>x</b>", "", "", "", ""},
  };
  const std::string out = (dir.path() / "out" / "Chat.csv").string();
  MediaExporter media(out);
  std::vector<std::string> voices;
  const VoiceMediaExporter voice = [&](MediaExporter& m, const ConfinedDir& folder, const std::string& path) {
    voices.push_back(folder.path().string() + "|" + path);
    return MUST(m.save(kMediaFolder, "2.wav", as_bytes(std::string_view("WAV"))));
  };
  const auto folder = MUST(ConfinedDir::open(source()));
  const ExportTable table = wechat_messages_table(&folder, "Bo", messages, &media, voice);
  EXPECT_EQ(table.headers, (std::vector<std::string>{"Time", "Direction", "Type", "Sender", "Content", "Media"}));
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"2024-01-02 03:04", "Sent", "Image", "Me", "look",
                                                     "media/a.jpg\nmedia/clip.mov"}));
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"", "Received", "Voice", "Bo B", "", "media/2.wav\nmedia/clip_1.mov"}));
  EXPECT_EQ(table.rows[2][3], "Bo");
  EXPECT_EQ(table.rows[2][4], "<b>x</b>");
  EXPECT_EQ(table.rows[2][5], "");
  EXPECT_EQ(voices, (std::vector<std::string>{source().string() + "|voice/2.amr"}));
  EXPECT_FALSE(fs::exists(dir.path() / "out" / "Chat" / "media" / "outside.jpg"));

  const ExportTable plain = wechat_messages_table(&folder, "Bo", messages, nullptr, voice);
  for (const auto& row : plain.rows) EXPECT_EQ(row[5], "");
  EXPECT_EQ(voices.size(), 1u) << "no exporter: no voice conversion";
}

TEST_F(ChatDocumentTest, ArchiveCopiesMediaInsideTheSourceOnlyAndWritesTheDocument) {
  ChatExport chat{"wechat", "", "c", "T", "now", {}};
  ChatExportMessage m;
  m.id = 1;
  m.media_path = "img\\a.jpg";  // "\" separates too
  m.motion_path = "clip.mov";
  m.video_path = "../outside.jpg";
  chat.messages.push_back(m);
  m.id = 2;
  m.media_path = "/etc/passwd";
  m.motion_path = "img/../../outside.jpg";
  m.video_path = "missing.mp4";
  chat.messages.push_back(m);
  m.id = 3;
  m.media_path = "";
  m.voice_source = "voice/3.amr";
  m.content = std::string("bad \xFF byte");
  chat.messages.push_back(m);

  const std::string path = (dir.path() / "out" / "Chat.json").string();
  fs::create_directories(dir.path() / "out");
  dest.answer({path, ""});
  std::vector<std::string> voices;
  const auto folder = MUST(ConfinedDir::open(source()));
  const auto res = export_chat_archive(dest, "json", "T", &folder, chat,
                                       [&](MediaExporter& media, const ConfinedDir& from, const std::string& voice) {
                                         voices.push_back(from.path().string() + "|" + voice);
                                         return MUST(media.save(kMediaFolder, "3.wav", as_bytes(std::string_view("WAV"))));
                                       });
  ASSERT_TRUE(res) << res.error().text();
  EXPECT_EQ(res->path, path);
  EXPECT_EQ(voices, (std::vector<std::string>{source().string() + "|voice/3.amr"}));
  EXPECT_EQ(dest.asked.at(0).pattern, "*.json");
  EXPECT_EQ(dest.asked.at(0).default_name.rfind("wechat_T_", 0), 0u);

  const auto doc = nlohmann::json::parse(MUST(read_file(path)));
  const auto& msgs = doc["messages"];
  EXPECT_EQ(msgs[0]["mediaPath"], "media/a.jpg");
  EXPECT_EQ(msgs[0]["motionPath"], "media/clip.mov");
  EXPECT_FALSE(msgs[0].contains("videoPath"));
  EXPECT_FALSE(msgs[1].contains("mediaPath"));
  EXPECT_FALSE(msgs[1].contains("motionPath"));
  EXPECT_FALSE(msgs[1].contains("videoPath"));
  EXPECT_EQ(msgs[2]["mediaPath"], "media/3.wav");
  EXPECT_EQ(msgs[2]["content"], "bad \xEF\xBF\xBD byte");
  const fs::path media = dir.path() / "out" / "Chat" / "media";
  EXPECT_EQ(std::distance(fs::directory_iterator(media), fs::directory_iterator()), 3);
  EXPECT_EQ(MUST(read_file(media / "a.jpg")), "JPEG");
}

TEST_F(ChatDocumentTest, OnePassWriterWritesWhatTheEncoderWrites) {
  ChatExport empty{"wechat", "", "c", "", "now", {}};
  EXPECT_EQ(write_chat_json(empty), encode_json_no_escape(chat_export_json(empty)));
  ChatExport chat{"whatsapp", "me@s", "c\"1", "T\\itle", "2024", {}};
  ChatExportMessage m;
  m.id = -7;
  m.timestamp = 1704164645;
  m.from_me = true;
  m.content = std::string("q\" b\\ <a href='x'>&amp;</a> \x01\x1f\x7f \t\r\n\b\f \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x98\x80 ") +
              "\xFF\xC3 end";
  m.sender_id = "s";
  m.motion_path = "media/m.mov";
  chat.messages.push_back(m);
  chat.messages.push_back(ChatExportMessage{});
  const std::string text = write_chat_json(chat);
  EXPECT_EQ(text, encode_json_no_escape(chat_export_json(chat)));
  EXPECT_NE(text.find("<a href='x'>&amp;</a>"), std::string::npos);
  EXPECT_NE(text.find("\\u2028\\u2029"), std::string::npos);
}

TEST_F(ChatDocumentTest, CancelledDialogWritesNothing) {
  ChatExport chat{"whatsapp", "", "c", "T", "now", {}};
  dest.answer({"", ""});
  const auto res = export_chat_archive(dest, "sql", "T", nullptr, chat, nullptr);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->cancelled());
  EXPECT_EQ(dest.asked.at(0).pattern, "*.sql");
}

}  // namespace
}  // namespace tobrin::unback::export_
