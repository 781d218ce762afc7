// The WeChat and WhatsApp pages' reads as the bridge's replies: the chat
// readers answer records or data URLs (or an error value); these give them
// the envelope the pages take. A data URL that is not there is Status 0
// with Data "".
#pragma once

#include <cstdint>
#include <string>

#include "core/api_result.h"

namespace tobrin::unback::wechat {
class AvatarDownloader;
}

namespace tobrin::services::content {

// The voice cache below the data folder of the configuration ("" when that
// is not an absolute path).
std::string wechat_voice_cache_dir();

core::ApiResult ReadUnbackWeChatAccounts(const std::string& unback_path);
core::ApiResult ReadUnbackWeChatContacts(const std::string& unback_path, const std::string& account_id);
core::ApiResult ReadUnbackWeChatConversations(const std::string& unback_path, const std::string& account_id);
core::ApiResult ReadUnbackWeChatMessages(const std::string& unback_path, const std::string& account_id,
                                         const std::string& username, std::int64_t limit, std::int64_t offset);
core::ApiResult ReadUnbackWeChatMedia(const std::string& unback_path, const std::string& account_id,
                                      const std::string& username, std::int64_t local_id);
core::ApiResult ReadUnbackWeChatAudio(const std::string& unback_path, const std::string& account_id,
                                      const std::string& username, std::int64_t local_id);
core::ApiResult ReadUnbackWeChatAccountAvatar(const std::string& unback_path, const std::string& account_id,
                                              unback::wechat::AvatarDownloader& downloader);
core::ApiResult ReadUnbackWeChatAvatar(const std::string& unback_path, const std::string& account_id,
                                       const std::string& username, unback::wechat::AvatarDownloader& downloader);

core::ApiResult ReadUnbackWhatsAppAccountAvatar(const std::string& unback_path);
core::ApiResult ReadUnbackWhatsAppChats(const std::string& unback_path);
core::ApiResult ReadUnbackWhatsAppMessages(const std::string& unback_path, const std::string& chat_jid,
                                           std::int64_t limit, std::int64_t offset);
core::ApiResult ReadUnbackWhatsAppMedia(const std::string& unback_path, const std::string& media_path);
core::ApiResult ReadUnbackWhatsAppAudio(const std::string& unback_path, const std::string& media_path);
core::ApiResult ReadUnbackWhatsAppBusinessProfile(const std::string& unback_path, const std::string& jid);
core::ApiResult ReadUnbackWhatsAppCalls(const std::string& unback_path);

}  // namespace tobrin::services::content
