#include "services/content/chat_replies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/filter_process.h"
#include "core/config.h"
#include "i18n/catalogue.h"
#include "testing/test_util/temp_dir.h"
#include "unback/wechat/avatar_download.h"
#include "unback/wechat/testing/wechat_test_env.h"
#include "unback/wechat/voice.h"

namespace tobrin::services::content {
namespace {

namespace fs = std::filesystem;
namespace wc = unback::wechat;

// The shared WeChat fixture tree and the configuration store of the voice
// cache, both its own.
class ChatRepliesTest : public wc::WeChatTreeTest {
 protected:
  void SetUp() override {
    WeChatTreeTest::SetUp();
    store_ = std::make_shared<core::ConfigStore>(own_dir_.path() / "config.yaml");
    store_->set(std::string(core::kDataPathKey), (own_dir_.path() / "data").string());
    core::set_config_store(store_);
  }
  void TearDown() override { core::set_config_store(nullptr); }

  std::shared_ptr<core::ConfigStore> store_;
};

TEST_F(ChatRepliesTest, AnAccountOfTheWrongFormOrOutsideTheTreeAnswersTheCatalogueText) {
  const std::string invalid = i18n::localize("wechat_account_invalid");
  ASSERT_NE(invalid, "wechat_account_invalid");
  for (const std::string& id : std::vector<std::string>{"..", "../../../etc", std::string(32, 'A'), std::string(32, '0')}) {
    const auto r = ReadUnbackWeChatContacts(tree(), id);
    EXPECT_EQ(r.Status, 1) << id;
    EXPECT_EQ(r.Data, invalid) << id;
  }
  // An account folder that is a link leaving the tree.
  const auto t = fresh_tree();
  const fs::path docs = wc::wechat_documents_dir(t);
  const fs::path outside = own_dir_.path() / "outside";
  fs::create_directories(outside);
  fs::rename(docs / account_b(), outside / account_b());
  fs::create_symlink(outside / account_b(), docs / account_b());
  for (const auto& r : {ReadUnbackWeChatContacts(t, account_b()), ReadUnbackWeChatConversations(t, account_b()),
                        ReadUnbackWeChatMessages(t, account_b(), "wxid_bob", 10, 0),
                        ReadUnbackWeChatMedia(t, account_b(), "wxid_bob", 5),
                        ReadUnbackWeChatAudio(t, account_b(), "wxid_bob", 9)}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, invalid);
  }
}

// The envelopes as the pages receive them: nothing found is an empty list,
// an empty page or "", never null.
TEST_F(ChatRepliesTest, NothingFoundAnswersEmptyDataInItsShape) {
  const std::string none = (own_dir_.path() / "none").string();
  wc::AvatarDownloader no_downloads({});
  const struct {
    const char* name;
    core::ApiResult reply;
    const char* text;
  } cases[] = {
      {"wechat accounts", ReadUnbackWeChatAccounts(none), R"({"Status":0,"Data":[],"Error":""})"},
      {"wechat messages", ReadUnbackWeChatMessages(tree(), account_a(), "nobody", 10, 0),
       R"({"Status":0,"Data":[],"Error":""})"},
      {"wechat media", ReadUnbackWeChatMedia(tree(), account_a(), "wxid_bob", 8), R"({"Status":0,"Data":"","Error":""})"},
      {"wechat audio", ReadUnbackWeChatAudio(tree(), account_a(), "wxid_bob", 99), R"({"Status":0,"Data":"","Error":""})"},
      {"wechat avatar", ReadUnbackWeChatAvatar(tree(), account_a(), "nobody", no_downloads),
       R"({"Status":0,"Data":"","Error":""})"},
      {"whatsapp chats", ReadUnbackWhatsAppChats(none), R"({"Status":0,"Data":[],"Error":""})"},
      {"whatsapp calls", ReadUnbackWhatsAppCalls(none), R"({"Status":0,"Data":[],"Error":""})"},
      {"whatsapp messages", ReadUnbackWhatsAppMessages(none, "111@s.whatsapp.net", 10, 0),
       R"({"Status":0,"Data":{"Messages":[],"NextOffset":0,"HasMore":false},"Error":""})"},
      {"whatsapp media", ReadUnbackWhatsAppMedia(none, "Media/x/IMG_1.jpg"), R"({"Status":0,"Data":"","Error":""})"},
      {"whatsapp audio", ReadUnbackWhatsAppAudio(none, "Media/x/voice.opus"), R"({"Status":0,"Data":"","Error":""})"},
      {"whatsapp avatar", ReadUnbackWhatsAppAccountAvatar(none), R"({"Status":0,"Data":"","Error":""})"},
      {"whatsapp business", ReadUnbackWhatsAppBusinessProfile(none, "111@s.whatsapp.net"),
       R"({"Status":0,"Data":{"HasProfile":false,"Name":"","Category":"","Description":"","Address":"","Website":"","Email":"","MemberSince":""},"Error":""})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply.to_text().str(), c.text) << c.name;
}

TEST_F(ChatRepliesTest, TheVoiceCacheFollowsTheDataFolderOfTheConfiguration) {
  const fs::path cache = own_dir_.path() / "data" / "temp" / std::string(wc::kVoiceCacheFolder);
  EXPECT_EQ(wechat_voice_cache_dir(), cache.string());
  // A voice message read through the reply is kept there.
  std::string pcm;
  for (int i = 0; i < wc::kVoiceSampleRate / 10; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / wc::kVoiceSampleRate));
    pcm.push_back(static_cast<char>(v & 0xff));
    pcm.push_back(static_cast<char>((static_cast<std::uint16_t>(v) >> 8) & 0xff));
  }
  const auto silk = run_filter({"/usr/bin/node", std::string(TOBRIN_SILK_DIR) + "/encode.mjs"}, as_bytes(pcm));
  ASSERT_TRUE(silk) << silk.error().message();
  const auto t = fresh_tree();
  const fs::path voice = fs::path(wc::wechat_documents_dir(t)) / account_a() / "Audio" / wc::md5_hex("wxid_bob") / "20.aud";
  fs::create_directories(voice.parent_path());
  std::ofstream(voice, std::ios::binary).write(reinterpret_cast<const char*>(silk->data()),
                                               static_cast<std::streamsize>(silk->size()));
  const auto r = ReadUnbackWeChatAudio(t, account_a(), "wxid_bob", 20);
  ASSERT_EQ(r.Status, 0) << r.Error;
  EXPECT_TRUE(r.Data.get<std::string>().starts_with("data:audio/wav;base64,UklGR"));
  EXPECT_TRUE(fs::exists(wc::voice_cache_path(*silk, cache.string())));
  // Before a data path is saved the data folder is the one beside config.yaml.
  store_->set(std::string(core::kDataPathKey), "");
  EXPECT_EQ(wechat_voice_cache_dir(), (own_dir_.path() / "temp" / std::string(wc::kVoiceCacheFolder)).string());
}

}  // namespace
}  // namespace tobrin::services::content
