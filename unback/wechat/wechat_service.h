// What the WeChat pages read: every call takes the extracted tree first and
// an account ID checked by resolve_wechat_account_dir (its error when that
// fails); lists are empty when there is nothing. Avatars, media and voice
// give "" for nothing found.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

class AvatarDownloader;

// Builds the decoder, patterns and tables once, before any reader runs.
void prepare_wechat_reader();

// The account's friends (the contacts a chat list shows), with avatars.
Result<std::vector<WeChatContact>> read_wechat_friends(std::string_view unback_path, std::string_view account_id);
Result<std::vector<WeChatConversation>> read_wechat_chat_list(std::string_view unback_path,
                                                              std::string_view account_id);
// A negative or too large limit reads the largest page; a negative offset counts as 0.
Result<std::vector<WeChatMessage>> read_wechat_message_page(std::string_view unback_path, std::string_view account_id,
                                                            std::string_view username, std::int64_t limit,
                                                            std::int64_t offset);
// The message's picture, else its video's poster, as a data URL.
Result<std::string> wechat_media_data_url(std::string_view unback_path, std::string_view account_id,
                                          std::string_view username, std::int64_t local_id);
// Stored in the tree, else downloaded from the stored head-image address
// (and kept in the tree's avatar cache).
Result<std::string> wechat_account_avatar(std::string_view unback_path, std::string_view account_id,
                                          AvatarDownloader& downloader);
Result<std::string> wechat_user_avatar(std::string_view unback_path, std::string_view account_id,
                                       std::string_view username, AvatarDownloader& downloader);

}  // namespace tobrin::unback::wechat
