// The WeChat methods of the backup service: every one takes the extracted
// tree first and an account ID checked by resolve_wechat_account_dir; lists
// reach the page as [] when empty. Avatar, media and voice methods answer
// nothing found as success with Data "".
#pragma once

#include <cstdint>
#include <string>

#include "core/api_result.h"

namespace tobrin::unback::wechat {

class AvatarDownloader;

// Builds the decoder, patterns and tables once, before any reader runs.
void prepare_wechat_reader();

core::ApiResult ReadUnbackWeChatAccounts(const std::string& unback_path);                                  // 163
core::ApiResult ReadUnbackWeChatContacts(const std::string& unback_path, const std::string& account_id);   // 166
core::ApiResult ReadUnbackWeChatConversations(const std::string& unback_path, const std::string& account_id);  // 167
core::ApiResult ReadUnbackWeChatMessages(const std::string& unback_path, const std::string& account_id,
                                         const std::string& username, std::int64_t limit, std::int64_t offset);  // 170
core::ApiResult ReadUnbackWeChatMedia(const std::string& unback_path, const std::string& account_id,
                                      const std::string& username, std::int64_t local_id);  // 169
core::ApiResult ReadUnbackWeChatAccountAvatar(const std::string& unback_path, const std::string& account_id,
                                              AvatarDownloader& downloader);  // 162
core::ApiResult ReadUnbackWeChatAvatar(const std::string& unback_path, const std::string& account_id,
                                       const std::string& username, AvatarDownloader& downloader);  // 165

}  // namespace tobrin::unback::wechat
