#include "unback/wechat/conversations.h"

#include "base/strings.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/wechat/contacts.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {

bool is_service_user_name(std::string_view user_name) {
  const std::string u = ascii_lower(user_name);
  return u.empty() || u.starts_with(words::kOfficialPrefix) || is_builtin_user_name(u);
}

namespace {

// The session rows as chats. Errors of the message databases carry their own names.
Result<std::vector<WeChatConversation>> read_sessions(sqlite::Database& db, std::string_view account_dir,
                                                      WeChatMediaLocator& locator, const ContactMap& contacts,
                                                      const WeChatMessageCounter& count) {
  std::vector<WeChatConversation> out;
  auto st = TRY(db.prepare(words::kSessionQuery));
  // One index of the message tables serves every chat of the list.
  std::optional<WeChatMessageTableIndex> tables;
  if (!count) tables = TRY(WeChatMessageTableIndex::open(account_dir));
  for (;;) {
    if (!TRY(st.step())) break;
    WeChatConversation c;
    c.Username = st.column_text(0);
    if (is_service_user_name(c.Username)) continue;
    c.UnreadCount = st.column_int64(1);
    c.LastTime = st.column_int64(2);
    c.DisplayName = c.Username;
    if (auto it = contacts.find(c.Username); it != contacts.end()) {
      if (!it->second.DisplayName.empty()) c.DisplayName = it->second.DisplayName;
      c.Alias = it->second.Alias;
      c.AvatarDataURL = it->second.AvatarDataURL;
      c.HeadImgURL = it->second.HeadImgURL;
    }
    if (is_group_user_name(c.Username) && (c.DisplayName.empty() || c.DisplayName == c.Username)) {
      auto names = chatroom_member_names(account_dir, c.Username, contacts);
      if (!names.empty()) c.DisplayName = std::move(names);
    }
    if (is_account_owner(account_dir, c.Username)) c.DisplayName = i18n::localize(words::kOwnChatLabelKey);
    if (c.AvatarDataURL.empty()) c.AvatarDataURL = locator.avatar_data_url_for_user(c.Username);
    c.MessageCount = TRY(count ? count(c.Username) : tables->count_messages(c.Username));
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace

Result<std::vector<WeChatConversation>> read_wechat_conversations(std::string_view account_dir,
                                                                  std::string_view /*account_id*/,
                                                                  WeChatMediaLocator& locator,
                                                                  const WeChatMessageCounter& count) {
  // A contact list that fails still gives the names it read.
  const ContactMap contacts = read_wechat_contacts(account_dir, locator).contacts.by_user;
  const auto path = reach_wechat_file(account_dir, words::kSessionDb);
  if (path.empty()) return std::vector<WeChatConversation>{};
  auto db = TRY(common::open_data_file(path, words::kSessionDb));
  auto chats = read_sessions(db, account_dir, locator, contacts, count);
  if (!chats) return fail(common::unreadable_data(words::kSessionDb, std::move(chats).error()));
  return chats;
}

Result<std::vector<WeChatConversation>> read_wechat_conversations_with_avatars(std::string_view account_dir,
                                                                               std::string_view account_id) {
  WeChatMediaLocator locator(account_dir, account_id);
  return read_wechat_conversations(account_dir, account_id, locator);
}

}  // namespace tobrin::unback::wechat
