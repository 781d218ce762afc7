#include "services/content/chat_replies.h"

#include "core/data_folders.h"
#include "services/content/replies.h"
#include "unback/wechat/accounts.h"
#include "unback/wechat/voice.h"
#include "unback/wechat/wechat_service.h"
#include "unback/whatsapp/business.h"
#include "unback/whatsapp/calls.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/messages.h"

namespace tobrin::services::content {
namespace {

namespace wc = unback::wechat;
namespace wa = unback::whatsapp;

}  // namespace

std::string wechat_voice_cache_dir() { return wc::voice_cache_dir(core::data_dir()); }

core::ApiResult ReadUnbackWeChatAccounts(const std::string& unback_path) {
  return records_reply(wc::list_wechat_accounts(unback_path));
}

core::ApiResult ReadUnbackWeChatContacts(const std::string& unback_path, const std::string& account_id) {
  return records_reply(wc::read_wechat_friends(unback_path, account_id));
}

core::ApiResult ReadUnbackWeChatConversations(const std::string& unback_path, const std::string& account_id) {
  return records_reply(wc::read_wechat_chat_list(unback_path, account_id));
}

core::ApiResult ReadUnbackWeChatMessages(const std::string& unback_path, const std::string& account_id,
                                         const std::string& username, std::int64_t limit, std::int64_t offset) {
  return records_reply(wc::read_wechat_message_page(unback_path, account_id, username, limit, offset));
}

core::ApiResult ReadUnbackWeChatMedia(const std::string& unback_path, const std::string& account_id,
                                      const std::string& username, std::int64_t local_id) {
  return text_reply(wc::wechat_media_data_url(unback_path, account_id, username, local_id));
}

core::ApiResult ReadUnbackWeChatAudio(const std::string& unback_path, const std::string& account_id,
                                      const std::string& username, std::int64_t local_id) {
  return text_reply(
      wc::wechat_audio_data_url(unback_path, account_id, username, local_id, wechat_voice_cache_dir()));
}

core::ApiResult ReadUnbackWeChatAccountAvatar(const std::string& unback_path, const std::string& account_id,
                                              wc::AvatarDownloader& downloader) {
  return text_reply(wc::wechat_account_avatar(unback_path, account_id, downloader));
}

core::ApiResult ReadUnbackWeChatAvatar(const std::string& unback_path, const std::string& account_id,
                                       const std::string& username, wc::AvatarDownloader& downloader) {
  return text_reply(wc::wechat_user_avatar(unback_path, account_id, username, downloader));
}

core::ApiResult ReadUnbackWhatsAppAccountAvatar(const std::string& unback_path) {
  return core::ok(wa::whatsapp_account_avatar(unback_path));
}

core::ApiResult ReadUnbackWhatsAppChats(const std::string& unback_path) {
  return records_reply(wa::read_whatsapp_chats(unback_path));
}

core::ApiResult ReadUnbackWhatsAppMessages(const std::string& unback_path, const std::string& chat_jid,
                                           std::int64_t limit, std::int64_t offset) {
  return record_reply(wa::read_whatsapp_message_page(unback_path, chat_jid, limit, offset));
}

core::ApiResult ReadUnbackWhatsAppMedia(const std::string& unback_path, const std::string& media_path) {
  return core::ok(wa::whatsapp_media_data_url(unback_path, media_path));
}

core::ApiResult ReadUnbackWhatsAppAudio(const std::string& unback_path, const std::string& media_path) {
  return core::ok(wa::whatsapp_audio_data_url(unback_path, media_path));
}

core::ApiResult ReadUnbackWhatsAppBusinessProfile(const std::string& unback_path, const std::string& jid) {
  return record_reply(wa::read_whatsapp_business_profile(unback_path, jid));
}

core::ApiResult ReadUnbackWhatsAppCalls(const std::string& unback_path) {
  return records_reply(wa::read_whatsapp_calls(unback_path));
}

}  // namespace tobrin::services::content
