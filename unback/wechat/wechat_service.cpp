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

Result<std::vector<WeChatContact>> read_wechat_friends(std::string_view unback_path, std::string_view account_id) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  auto read = read_wechat_contacts_with_avatars(dir, account_id);
  if (read.error) return fail(std::move(*read.error));
  return filter_wechat_friends(read.contacts.list);
}

Result<std::vector<WeChatConversation>> read_wechat_chat_list(std::string_view unback_path,
                                                              std::string_view account_id) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  return read_wechat_conversations_with_avatars(dir, account_id);
}

Result<std::vector<WeChatMessage>> read_wechat_message_page(std::string_view unback_path, std::string_view account_id,
                                                            std::string_view username, std::int64_t limit,
                                                            std::int64_t offset) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  const auto files = open_wechat_account_folder(unback_path, account_id);
  return read_wechat_messages(dir, files ? &*files : nullptr, username, page_limit(limit), page_offset(offset), false);
}

Result<std::string> wechat_media_data_url(std::string_view unback_path, std::string_view account_id,
                                          std::string_view username, std::int64_t local_id) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  auto path = wechat_image_path(dir, username, local_id);
  if (path.empty()) path = wechat_video_path(dir, username, local_id).poster;
  if (path.empty()) return std::string();
  const auto files = open_wechat_account_folder(unback_path, account_id);
  return files ? media_file_data_url(*files, path) : std::string();
}

Result<std::string> wechat_account_avatar(std::string_view unback_path, std::string_view account_id,
                                          AvatarDownloader& downloader) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  if (auto url = account_avatar_data_url(dir, account_id); !url.empty()) return url;
  const auto head = find_wechat_account_head_img_url(unback_path, account_id);
  if (head.empty()) return std::string();
  auto fetched = downloader.download(head);
  if (!fetched) return std::string();
  cache_downloaded_avatar(dir, account_id, std::string(account_id) + ".pic", *fetched);
  return std::move(*fetched);
}

Result<std::string> wechat_user_avatar(std::string_view unback_path, std::string_view account_id,
                                       std::string_view username, AvatarDownloader& downloader) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  if (is_account_owner(dir, username)) return wechat_account_avatar(unback_path, account_id, downloader);
  if (auto url = user_avatar_data_url(dir, account_id, username); !url.empty()) return url;
  const auto head = read_wechat_head_img_url(dir, username);
  if (head.empty()) return std::string();
  auto fetched = downloader.download(head);
  if (!fetched) return std::string();
  cache_downloaded_avatar(dir, account_id, md5_hex(username) + ".pic", *fetched);
  return std::move(*fetched);
}

}  // namespace tobrin::unback::wechat
