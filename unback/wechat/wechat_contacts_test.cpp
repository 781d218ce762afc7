#include "unback/wechat/contacts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "i18n/catalogue.h"
#include "unback/wechat/conversations.h"
#include "unback/wechat/testing/wechat_test_env.h"
#include "unback/wechat/wechat_service.h"

namespace tobrin::unback::wechat {
namespace {

class WeChatContactsTest : public WeChatTreeTest {};

std::vector<std::string> user_names(const std::vector<WeChatContact>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.Username);
  return out;
}

TEST_F(WeChatContactsTest, ListIsSortedByTypeThenNameWithBlobFields) {
  auto read = read_wechat_contacts_with_avatars(dir_a(), account_a());
  ASSERT_FALSE(read.error);
  EXPECT_EQ(user_names(read.contacts.list),
            (std::vector<std::string>{"GH_Caps", "WEIXIN", "gh_news", "wxid_carol", "wxid_owner_a", "wxid_zed",
                                      "12345@chatroom", "999@chatroom", "wxid_dave", "wxid_bob"}));
  const auto& bob = read.contacts.by_user.at("wxid_bob");
  EXPECT_EQ(bob.DisplayName, "Bobby");
  EXPECT_EQ(bob.NickName, "Bob");
  EXPECT_EQ(bob.Remark, "Bobby");
  EXPECT_EQ(bob.Alias, "bob01");
  EXPECT_EQ(bob.Phone, "13800138000, +86 139-0013-9000");
  EXPECT_EQ(bob.AddTime, 1600000000);
  EXPECT_EQ(bob.TypeExt, 7);
  // The avatar file exists: no head-image URL even though the blob has one.
  EXPECT_TRUE(bob.AvatarDataURL.starts_with("data:image/png;base64,"));
  EXPECT_EQ(bob.HeadImgURL, "");
  // Carol's avatar lies under another account's folder; Zed has none.
  EXPECT_TRUE(read.contacts.by_user.at("wxid_carol").AvatarDataURL.starts_with("data:image/jpeg;base64,"));
  EXPECT_EQ(read.contacts.by_user.at("wxid_zed").DisplayName, "wxid_zed");
  EXPECT_EQ(read.contacts.by_user.at("wxid_zed").HeadImgURL, "");
  EXPECT_EQ(read.contacts.by_user.at("wxid_carol").NickName, "Carol");
}

TEST_F(WeChatContactsTest, FriendFilter) {
  const struct {
    std::string user;
    std::int64_t type;
    bool friend_;
  } cases[] = {
      {"wxid_a", 1, true}, {"wxid_a", 3, true}, {"wxid_a", 2, false}, {"", 1, false},
      {"gh_x", 1, false},  {"GH_X", 1, false},  {"1@chatroom", 1, false}, {"1@ChatRoom", 1, false},
      {"weixin", 1, false}, {"WEIXIN", 1, false}, {"filehelper", 1, false}, {"FileHelper", 3, false}, {"medianote", 1, false},
  };
  for (const auto& c : cases) {
    WeChatContact contact;
    contact.Username = c.user;
    contact.Type = c.type;
    EXPECT_EQ(is_wechat_friend(contact), c.friend_) << c.user << " " << c.type;
  }
  const auto r = read_wechat_friends(tree(), account_a());
  ASSERT_TRUE(r) << r.error().message();
  std::vector<std::string> got;
  for (const auto& c : *r) got.push_back(c.Username);
  EXPECT_EQ(got, (std::vector<std::string>{"wxid_carol", "wxid_owner_a", "wxid_zed", "wxid_bob"}));
  // Eleven keys, in field order.
  std::vector<std::string> keys;
  const auto first = to_json_record(r->front());
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Username", "DisplayName", "NickName", "Remark", "Alias", "Phone",
                                            "AddTime", "Type", "TypeExt", "AvatarDataURL", "HeadImgURL"}));
}

TEST_F(WeChatContactsTest, ABrokenContactDatabaseFailsAndAMissingOneIsEmpty) {
  const auto t = fresh_tree();
  const auto dir = wechat_documents_dir(t) + "/" + account_a();
  std::filesystem::resize_file(wechat_contact_db_path(dir), 100);
  auto broken = read_wechat_friends(t, account_a());
  EXPECT_FALSE(broken);
  std::filesystem::remove(wechat_contact_db_path(dir));
  auto missing = read_wechat_friends(t, account_a());
  ASSERT_TRUE(missing) << missing.error().message();
  EXPECT_TRUE(missing->empty());
}

TEST_F(WeChatContactsTest, GroupNamesNicknamesAndMembers) {
  const auto nick = load_wechat_chatroom_nicknames(dir_a(), "12345@chatroom");
  // The zstd-compressed blob: a later match replaces an earlier one; empty names are left out.
  EXPECT_EQ(nick, (NameMap{{kOwnerA, "Me"}, {"wxid_bob", "again"}, {"wxid_erin", "小红123"}}));
  EXPECT_TRUE(load_wechat_chatroom_nicknames(dir_a(), "wxid_bob").empty());
  EXPECT_EQ(read_wechat_chatroom_members(dir_a(), "12345@chatroom"),
            (std::vector<std::string>{kOwnerA, "wxid_bob", "wxid_carol", "wxid_erin", "wxid_bob"}));
  auto read = read_wechat_contacts_with_avatars(dir_a(), account_a());
  EXPECT_EQ(chatroom_member_names(dir_a(), "12345@chatroom", read.contacts.by_user), "Bobby、Carol、wxid_erin");
  const auto names = load_wechat_contact_names(dir_a());
  EXPECT_EQ(names.at("wxid_bob"), "Bobby");
  EXPECT_EQ(names.at("wxid_carol"), "Carol");
  EXPECT_FALSE(names.contains("wxid_zed"));
}

TEST_F(WeChatContactsTest, AGroupOfTwentyIsNamedByTwelve) {
  const auto t = fresh_tree();
  const auto dir = wechat_documents_dir(t) + "/" + account_a();
  std::string xml = "<RoomData>";
  for (int i = 0; i < 20; ++i) xml += "<Member UserName=\"m" + std::to_string(i) + "\"></Member>";
  xml += "</RoomData>";
  const auto out = test_util::run_program(
      {"/usr/bin/python3", "-c",
       "import sqlite3,sys;c=sqlite3.connect(sys.argv[1]);"
       "c.execute('INSERT INTO Friend (userName, type, dbContactChatRoom) VALUES (?, 2, ?)', ('big@chatroom', sys.argv[2].encode()));"
       "c.commit()",
       wechat_contact_db_path(dir), xml});
  ASSERT_EQ(out.exit_code, 0);
  EXPECT_EQ(chatroom_member_names(dir, "big@chatroom", {}), "m0、m1、m2、m3、m4、m5、m6、m7、m8、m9、m10、m11");
}

TEST(WeChatSenders, SplitAndName) {
  const struct {
    std::string in;
    bool ok;
    std::string sender, body;
  } cases[] = {
      {"wxid_bob:\nhi", true, "wxid_bob", "hi"},
      {" wxid_bob :  hi  ", true, "wxid_bob", "hi"},
      {":x", false, "", ":x"},
      {"a:b", true, "a", "b"},
      {"wx id:hi", false, "", "wx id:hi"},
      {std::string(96, 'a') + ":x", true, std::string(96, 'a'), "x"},
      {std::string(97, 'a') + ":x", false, "", std::string(97, 'a') + ":x"},
      {"bad/sender:x", false, "", "bad/sender:x"},
      {"no colon", false, "", "no colon"},
  };
  for (const auto& c : cases) {
    const auto s = split_group_message_sender(c.in);
    EXPECT_EQ(s.ok, c.ok) << c.in;
    EXPECT_EQ(s.sender, c.sender) << c.in;
    EXPECT_EQ(s.body, c.body) << c.in;
  }
  const NameMap contacts{{"u1", "Remark One"}, {"u2", " Two "}};
  const NameMap nicks{{"u1", "Nick One"}, {"u3", "  "}};
  EXPECT_EQ(sender_display_name("u1", contacts, nicks), "Nick One");
  EXPECT_EQ(sender_display_name("u2", contacts, nicks), "Two");
  EXPECT_EQ(sender_display_name("u3", contacts, nicks), "u3");
}

class WeChatChatsTest : public WeChatTreeTest {};

TEST_F(WeChatChatsTest, ChatListKeepsQueryOrderAndNamesChats) {
  auto chats = read_wechat_conversations_with_avatars(dir_a(), account_a());
  ASSERT_TRUE(chats);
  std::vector<std::string> got;
  for (const auto& c : *chats) got.push_back(c.Username + "=" + c.DisplayName + "/" + std::to_string(c.MessageCount));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "wxid_bob=Bobby/450",
                     "12345@chatroom=Bobby、Carol、wxid_erin/6",
                     std::string(kOwnerA) + "=" + i18n::localize("wechat_own_chat") + "/1",
                     "999@chatroom=Family/0",
                     "wxid_nochat=wxid_nochat/0",
                     "wxid_same_time_1=wxid_same_time_1/0",
                     "wxid_same_time_2=wxid_same_time_2/0",
                 }));
  EXPECT_EQ((*chats)[0].UnreadCount, 2);
  EXPECT_EQ((*chats)[0].LastTime, 1700000300);
  EXPECT_EQ((*chats)[0].Alias, "bob01");
  EXPECT_TRUE((*chats)[0].AvatarDataURL.starts_with("data:image/png"));
  const auto r = read_wechat_chat_list(tree(), account_a());
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->size(), 7u);
  EXPECT_EQ(to_json_record(r->front()).size(), 8u);
}

TEST_F(WeChatChatsTest, WithoutContactsGroupsAreStillNamedByMembers) {
  const auto t = fresh_tree();
  const auto dir = wechat_documents_dir(t) + "/" + account_a();
  // A contact list whose query fails (the type column it cannot do without
  // is gone): no contact rows, but the member blob reads.
  ASSERT_EQ(test_util::run_program({"/usr/bin/python3", "-c",
                                    "import sqlite3,sys;c=sqlite3.connect(sys.argv[1]);"
                                    "c.execute('ALTER TABLE Friend RENAME COLUMN type TO other');c.commit()",
                                    wechat_contact_db_path(dir)})
                .exit_code,
            0);
  auto chats = read_wechat_conversations_with_avatars(dir, account_a());
  ASSERT_TRUE(chats);
  EXPECT_EQ((*chats)[0].DisplayName, "wxid_bob");
  EXPECT_EQ((*chats)[1].DisplayName, "wxid_bob、wxid_carol、wxid_erin");
  std::filesystem::remove(wechat_session_db_path(dir));
  auto none = read_wechat_chat_list(t, account_a());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace tobrin::unback::wechat
