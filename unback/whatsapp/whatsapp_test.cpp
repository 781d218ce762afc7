#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "unback/common/backup_db.h"
#include "testing/test_util/sentinel_folder.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/messages.h"
#include "unback/whatsapp/testing/whatsapp_test_env.h"

namespace tobrin::unback::whatsapp {
namespace {

TEST_F(WhatsAppTest, ContainerIsTheFirstHoldingTheChatDatabaseAsAFile) {
  const auto t = own_.path() / "t";
  fs::create_directories(t / "Apps/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite");  // a folder
  fs::create_directories(t / "Apps/group.net.whatsapp.WhatsAppSMB.shared");
  EXPECT_FALSE(resolve_whatsapp_path(t.string()));
  std::ofstream(t / "Apps/group.net.whatsapp.WhatsAppSMB.shared/ChatStorage.sqlite") << "x";
  auto second = resolve_whatsapp_path(t.string());
  ASSERT_TRUE(second);
  EXPECT_EQ(fs::path(second->container).filename(), "group.net.whatsapp.WhatsAppSMB.shared");
  auto first = resolve_whatsapp_path(tree());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->container, container());
}

// A chat database reached through a link that leaves the tree is not found;
// one whose link stays inside is. The folder beside the tree stays as it was.
TEST_F(WhatsAppTest, AChatDatabaseOutsideTheTreeIsNotFound) {
  const fs::path outside = own_.path() / "outside";
  fs::create_directories(outside / "empty");
  fs::copy_file(container() + "/ChatStorage.sqlite", outside / "ChatStorage.sqlite");
  const auto before = test_util::folder_snapshot(outside);
  const std::string shared = "Apps/group.net.whatsapp.WhatsApp.shared";
  struct Case {
    const char* name;
    const char* at;      // below the tree
    fs::path target;
    bool found;
  };
  for (const Case& c : {Case{"file", "Apps/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite", outside / "ChatStorage.sqlite", false},
                        Case{"folder", "Apps/group.net.whatsapp.WhatsApp.shared", outside, false},
                        Case{"inside", "Apps/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite", "../../kept.sqlite", true}}) {
    const fs::path t = own_.path() / c.name;
    fs::create_directories((t / c.at).parent_path());
    fs::copy_file(container() + "/ChatStorage.sqlite", t / "kept.sqlite");
    fs::create_symlink(c.target, t / c.at);
    const auto found = resolve_whatsapp_path(t.string());
    ASSERT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(found->chat_db, fs::canonical(t / "kept.sqlite").string());
      EXPECT_EQ(found->container, (t / shared).string());
    }
  }
  EXPECT_EQ(test_util::folder_snapshot(outside), before);
}

TEST(WhatsAppTexts, CleaningTrimmingAndUserParts) {
  EXPECT_EQ(clean_whatsapp_text("  one\u00a0two \u200e\n three  "), "one two three");
  EXPECT_EQ(clean_whatsapp_text("\u200f  \u200f"), "");
  EXPECT_EQ(clean_whatsapp_text("a\u202ab\u2069c"), "abc");
  EXPECT_EQ(clean_whatsapp_text("bad\xff"), "bad\ufffd");
  EXPECT_EQ(trim_whatsapp_text(std::string("\u200fHi\0\0", 7)), "Hi");
  EXPECT_EQ(trim_whatsapp_text("\ufeff\u200b"), "");
  EXPECT_EQ(trim_whatsapp_text("Hi\u200b"), "Hi\u200b");
  EXPECT_EQ(trim_whatsapp_text(" \u00adx"), " \u00adx");  // white space is kept, so the format character after it too
  EXPECT_EQ(group_subject_from_json(R"({"subject": "  Alps  ", "x": 1})"), "Alps");
  EXPECT_EQ(group_subject_from_json("not json"), "");
  EXPECT_EQ(group_subject_from_json(R"({"subject": null})"), "");
  EXPECT_EQ(group_subject_from_json(R"(["subject"])"), "");
  const struct {
    const char* jid;
    const char* user;
  } parts[] = {{"49@s.whatsapp.net", "49"}, {"49", "49"}, {"@x", "@x"}, {"", ""}, {"a@b@c", "a"}};
  for (const auto& p : parts) EXPECT_EQ(jid_user_part(p.jid), p.user);
}

TEST(WhatsAppImages, DataUrlsBothWays) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";
  const auto url = bytes_data_url(as_bytes(png));
  EXPECT_TRUE(url.starts_with("data:image/png;base64,"));
  auto back = decode_data_url(url);
  ASSERT_TRUE(back);
  EXPECT_EQ(as_chars(back->bytes), png);
  EXPECT_EQ(back->ext, ".png");
  EXPECT_EQ(bytes_data_url(as_bytes("%PDF-1.4")), "");
  EXPECT_EQ(bytes_data_url(as_bytes("plain text")), "");
  EXPECT_EQ(bytes_data_url({}), "");
  // The extension follows the bytes, not the type written in the URL.
  auto jpeg = decode_data_url("data:image/png;base64,/9j/4AAQ");
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->ext, ".jpg");
  EXPECT_FALSE(decode_data_url("data:image/png,plain"));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,@@@"));
  EXPECT_FALSE(decode_data_url("image/png;base64,iVBORw=="));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,"));
}

TEST_F(WhatsAppTest, ProfilePicturesByNameFormLiterally) {
  const auto folder = MUST(ConfinedDir::open(profile_folder(container())));
  const auto whole = MUST(ConfinedDir::open(container()));
  // The first "-*.jpg" match is no image: the next one in name order.
  EXPECT_EQ(find_whatsapp_profile_picture(folder, kPeer), "4915550001-300.jpg");
  EXPECT_TRUE(whatsapp_avatar_data_url(folder, kPeer).starts_with("data:image/png"));
  EXPECT_EQ(find_whatsapp_profile_picture(folder, "12*@s.whatsapp.net"), "");  // "123-1.jpg" is not its picture
  EXPECT_EQ(find_whatsapp_profile_picture(folder, "4915559999"), "4915559999.thumb");
  EXPECT_EQ(find_whatsapp_profile_picture(folder, "@s.whatsapp.net"), "");
  EXPECT_FALSE(read_media_file_with_ext(whole, "../outside.jpg"));
  EXPECT_FALSE(read_media_file_with_ext(whole, "/etc/passwd"));
  EXPECT_FALSE(read_media_file_with_ext(whole, "."));
  auto sub = read_media_file_with_ext(whole, "Message/Media/thumbs/x2.jpg");
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->ext, ".jpg");
}

TEST_F(WhatsAppTest, OwnerIdentityAvatarAndStoredPhoto) {
  for (const std::string form : {"binary", "xml"}) {
    const auto t = own_.path() / form;
    make_tree(t, form);
    const auto c = (t / "Apps/group.net.whatsapp.WhatsApp.shared").string();
    EXPECT_EQ(read_whatsapp_own_identity(c), (std::vector<std::string>{kOwner, "88001@lid"})) << form;
    const auto pictures = MUST(ConfinedDir::open(profile_folder(c)));
    EXPECT_TRUE(whatsapp_own_avatar(c, &pictures).starts_with("data:image/jpeg")) << form;  // the .thumb of the owner
    EXPECT_TRUE(read_whatsapp_stored_photo(c, {"nobody", "88001@lid"}).starts_with("data:image/png")) << form;
    fs::remove(t / "Apps/group.net.whatsapp.WhatsApp.shared/Media/Profile/4915559999.thumb");
    EXPECT_TRUE(whatsapp_own_avatar(c, &pictures).starts_with("data:image/png")) << form;  // the stored photo
    EXPECT_TRUE(whatsapp_own_avatar(c, nullptr).starts_with("data:image/png")) << form;
  }
  EXPECT_EQ(whatsapp_account_avatar((own_.path() / "none").string()), "");
  EXPECT_EQ(read_whatsapp_stored_photo(container(), {}), "");
}

TEST_F(WhatsAppTest, PushNamesOfTheFirstQueryWin) {
  auto db = common_open();
  ASSERT_TRUE(db);
  const auto names = MUST(load_whatsapp_push_names(*db));
  EXPECT_EQ(names.at("4915550003@s.whatsapp.net"), "Carl Push");
  EXPECT_EQ(names.at("4915550004@s.whatsapp.net"), "Dora");
  EXPECT_FALSE(names.contains("4915550005@s.whatsapp.net"));
  EXPECT_FALSE(names.contains("4915550006@s.whatsapp.net"));
}

}  // namespace
}  // namespace tobrin::unback::whatsapp
