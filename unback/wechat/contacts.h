// The contacts of one WeChat account, the friend filter, the name maps of
// group-message senders and the members of a group chat. Every reader opens
// the contact database for its own work and closes it before returning.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

using ContactMap = std::map<std::string, WeChatContact, std::less<>>;
using NameMap = std::map<std::string, std::string, std::less<>>;

struct ContactList {
  std::vector<WeChatContact> list;  // sorted stably by Type, then Username
  ContactMap by_user;               // a later row of one user name wins
};

// A missing database: empty and no error. A failed open or query is the
// error; a row error comes back with the rows read before it.
struct ContactRead {
  ContactList contacts;
  std::optional<Error> error;
};
ContactRead read_wechat_contacts(std::string_view account_dir, WeChatMediaLocator& locator);
ContactRead read_wechat_contacts_with_avatars(std::string_view account_dir, std::string_view account_id);

bool is_builtin_user_name(std::string_view lower_user_name);
bool is_group_user_name(std::string_view user_name);
bool is_wechat_friend(const WeChatContact& c);
std::vector<WeChatContact> filter_wechat_friends(const std::vector<WeChatContact>& contacts);

// User name -> remark, else nickname (only names that differ from the user name).
NameMap load_wechat_contact_names(std::string_view account_dir);
// Member user name -> cleaned group nickname; empty for a non-group.
NameMap load_wechat_chatroom_nicknames(std::string_view account_dir, std::string_view group_user_name);
std::vector<std::string> read_wechat_chatroom_members(std::string_view account_dir, std::string_view group_user_name);
// Up to 12 member names, not the owner, joined with "、".
std::string chatroom_member_names(std::string_view account_dir, std::string_view group_user_name,
                                  const ContactMap& contacts);

struct SenderSplit {
  std::string sender, body;
  bool ok = false;
};
// "user:body" with the ":" at byte 1 to 96 and a user name the sender
// pattern accepts; otherwise {"", content, false}.
SenderSplit split_group_message_sender(std::string_view content);
std::string sender_display_name(std::string_view user_name, const NameMap& contact_names, const NameMap& nicknames);

}  // namespace tobrin::unback::wechat
