#include "unback/wechat/wechat_service.h"

#include <limits>

#include "unback/wechat/accounts.h"
#include "unback/wechat/avatar_download.h"
#include "unback/wechat/contact_blob.h"
#include "unback/wechat/contacts.h"
#include "unback/wechat/content.h"
#include "unback/wechat/conversations.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/messages.h"
#include "unback/wechat/patterns.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/zstd_decoder.h"

namespace tobrin::unback::wechat {
namespace {

// The page's limit and offset as the reader's ints: a negative limit is the
// cap (only the export reads whole chats), anything larger is clamped.
int page_limit(std::int64_t limit) {
  if (limit < 0 || limit > kMaxPageSize) return kMaxPageSize;
  return static_cast<int>(limit);
}
int page_offset(std::int64_t offset) {
  if (offset < 0) return 0;
  return offset > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(offset);
}

}  // namespace

void prepare_wechat_reader() {
  (void)patterns();
  (void)shared_zstd_decoder();
  (void)is_builtin_user_name("");
  (void)replace_text_codes("");
}

core::ApiResult ReadUnbackWeChatAccounts(const std::string& unback_path) {
  auto accounts = list_wechat_accounts(unback_path);
  if (!accounts) return core::error_result(accounts.error());
  return core::ok(to_json_array(*accounts));
}

core::ApiResult ReadUnbackWeChatContacts(const std::string& unback_path, const std::string& account_id) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return core::error_result(dir.error());
  auto read = read_wechat_contacts_with_avatars(*dir, account_id);
  if (read.error) return core::error_result(*read.error);
  return core::ok(to_json_array(filter_wechat_friends(read.contacts.list)));
}

core::ApiResult ReadUnbackWeChatConversations(const std::string& unback_path, const std::string& account_id) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return core::error_result(dir.error());
  auto chats = read_wechat_conversations_with_avatars(*dir, account_id);
  if (!chats) return core::error_result(chats.error());
  return core::ok(to_json_array(*chats));
}

core::ApiResult ReadUnbackWeChatMessages(const std::string& unback_path, const std::string& account_id,
                                         const std::string& username, std::int64_t limit, std::int64_t offset) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return core::error_result(dir.error());
  const auto files = open_wechat_account_folder(unback_path, account_id);
  auto messages =
      read_wechat_messages(*dir, files ? &*files : nullptr, username, page_limit(limit), page_offset(offset), false);
  if (!messages) return core::error_result(messages.error());
  return core::ok(to_json_array(*messages));
}

core::ApiResult ReadUnbackWeChatMedia(const std::string& unback_path, const std::string& account_id,
                                      const std::string& username, std::int64_t local_id) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return core::error_result(dir.error());
  auto path = wechat_image_path(*dir, username, local_id);
  if (path.empty()) path = wechat_video_path(*dir, username, local_id).poster;
  if (path.empty()) return core::ok(std::string());
  const auto files = open_wechat_account_folder(unback_path, account_id);
  return core::ok(files ? media_file_data_url(*files, path) : std::string());
}

core::ApiResult ReadUnbackWeChatAccountAvatar(const std::string& unback_path, const std::string& account_id,
                                              AvatarDownloader& downloader) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return core::error_result(dir.error());
  if (auto url = account_avatar_data_url(*dir, account_id); !url.empty()) return core::ok(url);
  const auto head = find_wechat_account_head_img_url(unback_path, account_id);
  if (head.empty()) return core::ok(std::string());
  auto fetched = downloader.download(head);
  if (!fetched) return core::ok(std::string());
  cache_downloaded_avatar(*dir, account_id, account_id + ".pic", *fetched);
  return core::ok(*fetched);
}

core::ApiResult ReadUnbackWeChatAvatar(const std::string& unback_path, const std::string& account_id,
                                       const std::string& username, AvatarDownloader& downloader) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return core::error_result(dir.error());
  if (is_account_owner(*dir, username)) return ReadUnbackWeChatAccountAvatar(unback_path, account_id, downloader);
  if (auto url = user_avatar_data_url(*dir, account_id, username); !url.empty()) return core::ok(url);
  const auto head = read_wechat_head_img_url(*dir, username);
  if (head.empty()) return core::ok(std::string());
  auto fetched = downloader.download(head);
  if (!fetched) return core::ok(std::string());
  cache_downloaded_avatar(*dir, account_id, md5_hex(username) + ".pic", *fetched);
  return core::ok(*fetched);
}

}  // namespace tobrin::unback::wechat
