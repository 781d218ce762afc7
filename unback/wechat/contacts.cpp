#include "unback/wechat/contacts.h"

#include <algorithm>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "unback/common/backup_db.h"
#include "unback/wechat/contact_blob.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/patterns.h"
#include "unback/wechat/text.h"
#include "unback/wechat/wechat_words.h"
#include "unback/wechat/zstd_decoder.h"

namespace tobrin::unback::wechat {
namespace {

const std::set<std::string, std::less<>>& builtin_user_names() {
  static const std::set<std::string, std::less<>> names{
      "weixin", "qqmail", "newsapp", "blogapp", "lbsapp", "voipapp", "meishi", "qqsync", "wxitil", "weibo",
      "floatbottle", "shakeapp", "medianote", "fmessage", "tmessage", "qmessage", "qqfriend", "masssendapp",
      "feedsapp", "officialaccounts", "notification_messages", "brandsessionholder", "brandservicesessionholder",
      "qqsafe", "weixinreminder", "facebookapp", "googlecontact", "exmail_tool", "readerapp", "downloaderapp",
      "pc_share", "userexperience_alarm", "helper_entry", "notifymessage", "linkedinplugin", "voicevoipapp",
      "voiceinputapp", "cardpackage", "topstory", "appbrand_notify_message", "mphelper", "weixingongzhong",
      "filehelper_old", "service_officialaccounts", "opencustomerservicemsg"};
  return names;
}

// The decoded member blob of a group as text; "" on any failure.
std::string chatroom_blob_text(std::string_view account_dir, std::string_view group_user_name) {
  if (!is_group_user_name(group_user_name)) return {};
  std::string text;
  query_contact_db(account_dir, words::kChatRoomQuery, group_user_name, [&](sqlite::Statement& st) {
    const Bytes blob = st.column_blob(0);
    text = std::string(as_chars(zstd_decode_all(blob).bytes));
    return false;
  });
  return text;
}

}  // namespace

bool is_builtin_user_name(std::string_view lower_user_name) { return builtin_user_names().contains(lower_user_name); }

bool is_group_user_name(std::string_view user_name) { return iends_with(user_name, words::kGroupSuffix); }

bool is_wechat_friend(const WeChatContact& c) {
  const std::string u = ascii_lower(c.Username);
  return !u.empty() && (c.Type & 1) != 0 && !u.starts_with(words::kOfficialPrefix) &&
         !u.ends_with(words::kGroupSuffix) && u != words::kFileTransferChat && !is_builtin_user_name(u);
}

std::vector<WeChatContact> filter_wechat_friends(const std::vector<WeChatContact>& contacts) {
  std::vector<WeChatContact> out;
  std::copy_if(contacts.begin(), contacts.end(), std::back_inserter(out), is_wechat_friend);
  return out;
}

ContactRead read_wechat_contacts(std::string_view account_dir, WeChatMediaLocator& locator) {
  ContactRead out;
  const auto path = reach_wechat_file(account_dir, words::kContactDb);
  if (path.empty()) return out;
  auto db = common::open_data_file(path, words::kContactDb);
  if (!db) return {{}, db.error()};
  std::string sql(words::kContactQueryHead);
  for (const auto& column : words::kContactOptionalColumns) {
    auto has = common::has_column(*db, words::kFriendTable, column.name);
    if (!has) return {{}, common::unreadable_data(words::kContactDb, std::move(has).error())};
    sql += ", ";
    sql += *has ? column.name : column.absent;
  }
  sql += " FROM ";
  sql += words::kFriendTable;
  auto st = db->prepare(sql);
  if (!st) return {{}, common::unreadable_data(words::kContactDb, std::move(st).error())};
  for (;;) {
    auto row = st->step();
    if (!row) {
      out.error = common::unreadable_data(words::kContactDb, std::move(row).error());
      break;
    }
    if (!*row) break;
    WeChatContact c;
    c.Username = st->column_text(0);
    c.Type = st->column_int64(1);
    c.TypeExt = st->column_int64(2);
    const auto names = contact_name_fields(st->column_blob(3));
    c.NickName = names.nickname;
    c.Alias = names.alias;
    c.Remark = names.remark;
    c.DisplayName = !c.Remark.empty() ? c.Remark : !c.NickName.empty() ? c.NickName : c.Username;
    c.Phone = contact_phones(st->column_blob(4));
    const auto time_blob = parse_wechat_contact_blob(st->column_blob(5));
    if (auto it = time_blob.varints.find(7); it != time_blob.varints.end())
      c.AddTime = static_cast<std::int64_t>(it->second);
    c.AvatarDataURL = locator.avatar_data_url_for_user(c.Username);
    if (c.AvatarDataURL.empty()) c.HeadImgURL = contact_head_img_url(st->column_blob(6));
    out.contacts.by_user.insert_or_assign(c.Username, c);
    out.contacts.list.push_back(std::move(c));
  }
  std::stable_sort(out.contacts.list.begin(), out.contacts.list.end(), [](const auto& a, const auto& b) {
    return a.Type != b.Type ? a.Type < b.Type : a.Username < b.Username;
  });
  return out;
}

ContactRead read_wechat_contacts_with_avatars(std::string_view account_dir, std::string_view account_id) {
  WeChatMediaLocator locator(account_dir, account_id);
  return read_wechat_contacts(account_dir, locator);
}

NameMap load_wechat_contact_names(std::string_view account_dir) {
  NameMap out;
  query_contact_db(account_dir, words::kNameQuery, std::nullopt, [&](sqlite::Statement& st) {
    std::string user = st.column_text(0);
    const auto names = contact_name_fields(st.column_blob(1));
    const std::string& name = !names.remark.empty() ? names.remark : names.nickname;
    if (!name.empty() && name != user) out.insert_or_assign(std::move(user), name);
    return true;
  });
  return out;
}

NameMap load_wechat_chatroom_nicknames(std::string_view account_dir, std::string_view group_user_name) {
  NameMap out;
  const auto text = chatroom_blob_text(account_dir, group_user_name);
  for (const auto& m : patterns().member_nickname.all_matches(text)) {
    auto nickname = normalize_wechat_text(html_unescape(m.groups.at(1)));
    if (!nickname.empty()) out.insert_or_assign(m.groups.at(0), std::move(nickname));
  }
  return out;
}

std::vector<std::string> read_wechat_chatroom_members(std::string_view account_dir, std::string_view group_user_name) {
  std::vector<std::string> out;
  for (const auto& m : patterns().member.all_matches(chatroom_blob_text(account_dir, group_user_name)))
    out.push_back(m.groups.at(0));
  return out;
}

std::string chatroom_member_names(std::string_view account_dir, std::string_view group_user_name,
                                  const ContactMap& contacts) {
  constexpr std::size_t kMostNames = 12;
  std::set<std::string, std::less<>> taken;
  std::string out;
  std::size_t count = 0;
  for (const auto& member : read_wechat_chatroom_members(account_dir, group_user_name)) {
    if (count == kMostNames) break;
    if (member.empty() || taken.contains(member) || is_account_owner(account_dir, member)) continue;
    taken.insert(member);
    auto it = contacts.find(member);
    const std::string& name = it != contacts.end() && !it->second.DisplayName.empty() ? it->second.DisplayName : member;
    if (count++ > 0) out += "、";
    out += name;
  }
  return out;
}

SenderSplit split_group_message_sender(std::string_view content) {
  constexpr std::size_t kLastColon = 96;
  const auto colon = content.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > kLastColon) return {{}, std::string(content), false};
  const auto sender = trim_unicode_space(content.substr(0, colon));
  if (sender.empty() || sender.find_first_of(" \t\r\n") != std::string_view::npos ||
      !patterns().sender.search(sender))
    return {{}, std::string(content), false};
  return {std::string(sender), std::string(trim_unicode_space(content.substr(colon + 1))), true};
}

std::string sender_display_name(std::string_view user_name, const NameMap& contact_names, const NameMap& nicknames) {
  for (const NameMap* map : {&nicknames, &contact_names}) {
    if (auto it = map->find(user_name); it != map->end()) {
      auto name = trim_unicode_space(it->second);
      if (!name.empty()) return std::string(name);
    }
  }
  return std::string(user_name);
}

}  // namespace tobrin::unback::wechat
