#include "unback/wechat/accounts.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "base/paths.h"
#include "unback/common/backup_db.h"
#include "unback/wechat/contact_blob.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

// Sorted entry names; nullopt for a missing folder.
Result<std::optional<std::vector<std::string>>> folder_names(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::vector<std::string>>();
    return fail("read " + dir + ": " + std::strerror(errno), ErrorKind::kIo);
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return std::optional(std::move(names));
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::vector<WeChatAccount>> list_wechat_accounts(std::string_view unback_path) {
  std::vector<WeChatAccount> out;
  const std::string docs = wechat_documents_dir(unback_path);
  auto names = TRY(folder_names(docs));
  if (!names) return out;
  for (const auto& name : *names) {
    if (!is_dir(join_path(docs, name)) || !is_wechat_account_dir_name(name)) continue;
    auto dir = resolve_wechat_account_dir(unback_path, name);
    if (!dir) continue;
    WeChatAccount a;
    a.ID = name;
    a.RelativePath = wechat_account_rel(name);
    a.ContactCount = TRY(count_wechat_rows(*dir, words::kContactDb, words::kFriendTable));
    a.ConversationCount = TRY(count_wechat_rows(*dir, words::kSessionDb, words::kSessionTable));
    a.MessageCount = TRY(count_wechat_messages(*dir));
    if (a.ContactCount <= 0 && a.ConversationCount <= 0 && a.MessageCount <= 0) continue;
    a.AvatarDataURL = account_avatar_data_url(*dir, name);
    out.push_back(std::move(a));
  }
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return x.MessageCount != y.MessageCount ? x.MessageCount > y.MessageCount : x.ID < y.ID;
  });
  fill_wechat_account_names(unback_path, out);
  return out;
}

void fill_wechat_account_names(std::string_view unback_path, std::vector<WeChatAccount>& accounts) {
  if (accounts.size() < 2) return;
  std::map<std::string, std::size_t, std::less<>> pending;
  for (std::size_t i = 0; i < accounts.size(); ++i) pending.emplace(accounts[i].ID, i);
  for (const auto& account : accounts) {
    if (pending.empty()) break;
    auto dir = resolve_wechat_account_dir(unback_path, account.ID);
    if (!dir) continue;
    query_contact_db(*dir, words::kNameQuery, std::nullopt, [&](sqlite::Statement& st) {
      auto it = pending.find(md5_hex(st.column_text(0)));
      if (it == pending.end()) return true;
      const auto names = contact_name_fields(st.column_blob(1));
      const std::string& name = names.nickname.empty() ? names.remark : names.nickname;
      if (name.empty()) return true;
      accounts[it->second].Name = name;
      pending.erase(it);
      return true;
    });
  }
}

}  // namespace tobrin::unback::wechat
