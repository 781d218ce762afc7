#include "unback/wechat/messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "unback/wechat/testing/wechat_test_env.h"
#include "unback/wechat/wechat_service.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

class WeChatMessagesTest : public WeChatTreeTest {
 protected:
  static std::vector<WeChatMessage> read(std::string_view user, int limit, int offset, bool media = false) {
    const auto files = files_a();
    auto r = read_wechat_messages(dir_a(), &files, user, limit, offset, media);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return r ? *r : std::vector<WeChatMessage>();
  }
  static std::vector<std::int64_t> ids(const std::vector<WeChatMessage>& page) {
    std::vector<std::int64_t> out;
    for (const auto& m : page) out.push_back(m.ID);
    return out;
  }
  static const WeChatMessage& by_id(const std::vector<WeChatMessage>& page, std::int64_t id) {
    for (const auto& m : page)
      if (m.ID == id) return m;
    static const WeChatMessage none;
    ADD_FAILURE() << "no message " << id;
    return none;
  }
};

TEST_F(WeChatMessagesTest, PagesAreClampedReversedAndDisjoint) {
  EXPECT_EQ(read("wxid_bob", 0, 0).size(), 200u);
  EXPECT_EQ(read("wxid_bob", 250000, 0).size(), 450u);
  EXPECT_EQ(read("wxid_bob", -1, 300).size(), 450u);  // the whole chat, whatever the offset
  EXPECT_EQ(ids(read("wxid_bob", 10, -5)), ids(read("wxid_bob", 10, 0)));
  const auto first = read("wxid_bob", 200, 0);
  const auto second = read("wxid_bob", 200, 200);
  ASSERT_EQ(first.size(), 200u);
  ASSERT_EQ(second.size(), 200u);
  // Oldest first within a page; the second page is earlier than the first.
  EXPECT_EQ(first.front().ID, 251);
  EXPECT_EQ(first.back().ID, 450);
  EXPECT_EQ(second.front().ID, 51);
  EXPECT_EQ(second.back().ID, 250);
  EXPECT_EQ(read("wxid_bob", 200, 400).size(), 50u);
  EXPECT_TRUE(read("   ", 10, 0).empty());
  EXPECT_TRUE(read("wxid_nochat", 10, 0).empty());
}

TEST_F(WeChatMessagesTest, RowsEqualPythonOnTheSameQuery) {
  const auto table = MUST(find_wechat_chat_table(dir_a(), "wxid_bob"));
  ASSERT_TRUE(table);
  const auto sql = fmt::format(fmt::runtime(words::kMessageQuery), "\"" + table->table + "\"") +
                   std::string(words::kPagingClause);
  const auto rows = python_rows(table->db_path, sql, {"37", "113"});
  auto page = read("wxid_bob", 37, 113);
  ASSERT_EQ(page.size(), rows.size());
  std::reverse(page.begin(), page.end());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(page[i].ID, rows[i][0]);
    EXPECT_EQ(page[i].ServerID, rows[i][1]);
    EXPECT_EQ(page[i].CreateTime, rows[i][2]);
    EXPECT_EQ(page[i].IsFromMe, rows[i][3] == 0);
    EXPECT_EQ(page[i].Type, rows[i][4]);
  }
}

TEST_F(WeChatMessagesTest, ContentMediaAndHashes) {
  const auto all = read("wxid_bob", -1, 0);
  const auto& hello = by_id(all, 11);
  EXPECT_EQ(hello.Content, "Hello\nworld 🙂");
  EXPECT_EQ(hello.RawContent, "Hello\nworld [微笑]");
  EXPECT_TRUE(hello.IsFromMe);
  // Undecodable: the auxiliary index has its text, codes replaced.
  const auto& aux = by_id(all, 10);
  EXPECT_EQ(aux.Content, "found 🙂 text");
  EXPECT_EQ(aux.RawContent, "found [Smile] text");
  const auto bob_md5 = md5_hex("wxid_bob");
  const auto& picture = by_id(all, 5);
  EXPECT_EQ(picture.MediaPath, "Img/" + bob_md5 + "/5.pic");
  EXPECT_EQ(picture.MediaDataURL, "");  // only on request
  const auto& video = by_id(all, 7);
  EXPECT_EQ(video.VideoPath, "Video/" + bob_md5 + "/7.mp4");
  EXPECT_EQ(video.MediaPath, "Video/" + bob_md5 + "/7.video_thum");
  EXPECT_EQ(by_id(all, 8).VoicePath, "Audio/" + bob_md5 + "/8.amr");  // a folder named 8.aud is passed over
  EXPECT_EQ(by_id(all, 9).VoicePath, "Audio/" + bob_md5 + "/9.m4a");
  EXPECT_EQ(by_id(all, 12).MessageHash, md5_hex("0:12"));
  EXPECT_EQ(by_id(all, 12).Content, "[Unparsed message type 42]");
  EXPECT_EQ(by_id(all, 14).Content, "\"Bob\" recalled a message");
  EXPECT_EQ(by_id(all, 3).SenderUsername, "");  // not a group
  const auto with_media = read("wxid_bob", -1, 0, true);
  EXPECT_TRUE(by_id(with_media, 5).MediaDataURL.starts_with("data:image/png;base64,"));
  EXPECT_TRUE(by_id(with_media, 7).MediaDataURL.starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(by_id(with_media, 13).MediaDataURL, "");  // a .pic that is no image
}

TEST_F(WeChatMessagesTest, GroupSendersAndTheOwnersChat) {
  const auto group = read("12345@chatroom", -1, 0);
  ASSERT_EQ(group.size(), 6u);
  EXPECT_EQ(group[0].SenderUsername, "wxid_bob");
  EXPECT_EQ(group[0].SenderName, "again");  // the group nickname before the remark
  EXPECT_TRUE(group[0].SenderAvatarDataURL.starts_with("data:image/png"));
  EXPECT_EQ(group[0].Content, "hi all");
  EXPECT_EQ(group[0].RawContent, "wxid_bob:\nhi all");  // as stored, its line break kept
  EXPECT_EQ(group[1].SenderName, "小红123");
  EXPECT_TRUE(group[1].SenderAvatarDataURL.starts_with("data:image/png"));  // found in another account's folder
  EXPECT_TRUE(group[2].IsFromMe);
  EXPECT_EQ(group[2].SenderUsername, "");
  EXPECT_EQ(group[2].Content, "wxid_owner_a:\nmine");
  EXPECT_EQ(group[3].SenderName, "Carol");
  EXPECT_EQ(group[4].SenderUsername, "");
  EXPECT_EQ(group[4].Content, "no sender here");
  EXPECT_EQ(group[5].SenderUsername, "wxid_zed");  // a picture: the sender is split, the label stays
  EXPECT_EQ(group[5].Content, "[Image]");
  const auto own = read(kOwnerA, -1, 0);
  ASSERT_EQ(own.size(), 1u);
  EXPECT_TRUE(own[0].IsFromMe);  // marker 1 in the owner's own chat
}

TEST_F(WeChatMessagesTest, MediaPathRules) {
  EXPECT_EQ(wechat_image_path(dir_a(), "wxid_bob", 0), "");
  EXPECT_EQ(wechat_image_path(dir_a(), "wxid_bob", -5), "");
  EXPECT_EQ(wechat_image_path(dir_a(), "wxid_bob", 6), "");
  EXPECT_EQ(wechat_video_path(dir_a(), "wxid_bob", 5).video, "");
  const struct {
    const char* name;
    const char* type;
  } formats[] = {{"a.M4A", "audio/mp4"}, {"a.aac", "audio/mp4"}, {"a.mp3", "audio/mpeg"}, {"a.opus", "audio/ogg"},
                 {"a.wav", "audio/wav"}, {"a.silk", ""},         {"a.aud", ""},           {"noext", ""},
                 {"dir.m4a/file", ""},   {"dir.m4a\\file", ""}};
  for (const auto& f : formats) EXPECT_EQ(audio_format_by_name(f.name), f.type) << f.name;
}

// A tiny box file whose first sample entry names the codec.
std::string clip_with_codec(const std::string& codec) { return std::string("\x00\x00\x00\x10" "ftypqt  ", 12) + codec; }

class FileCodecProbe final : public VideoCodecProbe {
 public:
  std::string probe_video_codec(const ConfinedDir& folder, const std::string& relative) override {
    const std::string s = folder.read_file(relative).value_or("");
    return s.size() >= 16 ? s.substr(12, 4) : "";
  }
  bool is_playable(std::string_view codec) override { return codec == "avc1" || codec == "avc3"; }
};

TEST_F(WeChatMessagesTest, LivePhotoClipsAndTheirCodecs) {
  const auto t = fresh_tree();
  const auto dir = wechat_documents_dir(t) + "/" + account_a();
  const auto img = dir + "/Img/" + md5_hex("wxid_bob");
  std::ofstream(img + "/5.mov", std::ios::binary) << clip_with_codec("avc1");
  std::ofstream(img + "/13.mov", std::ios::binary) << clip_with_codec("hvc1");
  set_video_codec_probe(std::make_shared<FileCodecProbe>());
  const auto files = files_of(t, account_a());
  auto page = read_wechat_messages(dir, &files, "wxid_bob", -1, 0, false);
  set_video_codec_probe(nullptr);
  ASSERT_TRUE(page);
  EXPECT_EQ(by_id(*page, 5).MotionPath, "Img/" + md5_hex("wxid_bob") + "/5.mov");
  EXPECT_TRUE(by_id(*page, 5).MotionPlayable);
  EXPECT_FALSE(by_id(*page, 13).MotionPlayable);
  EXPECT_EQ(by_id(*page, 7).MotionPath, "");  // only pictures have clips
}

TEST_F(WeChatMessagesTest, PagesAndMediaOverTheTree) {
  auto page = read_wechat_message_page(tree(), account_a(), "wxid_bob", -1, 0);
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->size(), 450u);  // a negative limit is the cap, not the export's whole read
  ASSERT_EQ(to_json_record(page->front()).size(), 18u);
  const auto nobody = read_wechat_message_page(tree(), account_a(), "nobody", 10, 0);
  ASSERT_TRUE(nobody) << nobody.error().message();
  EXPECT_TRUE(nobody->empty());
  EXPECT_FALSE(read_wechat_message_page(tree(), "..", "wxid_bob", 10, 0));
  auto picture = wechat_media_data_url(tree(), account_a(), "wxid_bob", 5);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_TRUE(picture->starts_with("data:image/png;base64,"));
  auto poster = wechat_media_data_url(tree(), account_a(), "wxid_bob", 7);
  ASSERT_TRUE(poster) << poster.error().message();
  EXPECT_TRUE(poster->starts_with("data:image/jpeg;base64,"));
  auto none = wechat_media_data_url(tree(), account_a(), "wxid_bob", 8);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, "");
}

}  // namespace
}  // namespace tobrin::unback::wechat
