#include "app/wechat_binding.h"

#include "core/guarded.h"
#include "services/content/export_replies.h"
#include "services/content/unback_export.h"
#include "unback/wechat/avatar_download.h"
#include "unback/wechat/voice.h"
#include "unback/wechat/wechat_service.h"
#include "unback/whatsapp/business.h"
#include "unback/whatsapp/calls.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/messages.h"

namespace tobrin::app {

Result<void> bind_wechat_readers(MethodTable& table) {
  namespace wc = unback::wechat;
  using J = const nlohmann::json&;
  // Before any reader runs: the decoder, the patterns and the fixed tables.
  wc::prepare_wechat_reader();
  TRY(table.bind("ReadUnbackWeChatAccounts", 1, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatAccounts(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackWeChatContacts", 2, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatContacts(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWeChatConversations", 2, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatConversations(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWeChatMessages", 5, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatMessages(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                        TRY(arg_int(a, 3)), TRY(arg_int(a, 4)));
  }));
  TRY(table.bind("ReadUnbackWeChatMedia", 4, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatMedia(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                     TRY(arg_int(a, 3)));
  }));
  TRY(table.bind("ReadUnbackWeChatAudio", 4, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatAudio(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                     TRY(arg_int(a, 3)));
  }));
  TRY(table.bind("ReadUnbackWeChatAccountAvatar", 2, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatAccountAvatar(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)),
                                             wc::shared_avatar_downloader());
  }));
  // Called directly, the chat exports end as through the export call: a
  // file whose media lie in its companion folder moves in beside them.
  using services::content::finish_export_result;
  TRY(table.bind("ExportUnbackWeChatContacts", 4, [](J a) -> Result<core::ApiResult> {
    return finish_export_result(services::content::ExportUnbackWeChatContacts(
        TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)), TRY(arg_strings(a, 3))));
  }));
  TRY(table.bind("ExportUnbackWeChatMessages", 4, [](J a) -> Result<core::ApiResult> {
    return finish_export_result(services::content::ExportUnbackWeChatMessages(
        TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)), TRY(arg_string(a, 3))));
  }));
  return table.bind("ReadUnbackWeChatAvatar", 3, [](J a) -> Result<core::ApiResult> {
    return wc::ReadUnbackWeChatAvatar(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                      wc::shared_avatar_downloader());
  });
}

Result<void> bind_whatsapp_readers(MethodTable& table) {
  namespace wa = unback::whatsapp;
  using J = const nlohmann::json&;
  TRY(table.bind("ReadUnbackWhatsAppAccountAvatar", 1, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppAccountAvatar(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppChats", 1, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppChats(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppMessages", 4, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppMessages(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_int(a, 2)),
                                          TRY(arg_int(a, 3)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppBusinessProfile", 2, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppBusinessProfile(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppCalls", 1, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppCalls(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ExportUnbackWhatsAppMessages", 3, [](J a) -> Result<core::ApiResult> {
    return services::content::finish_export_result(
        services::content::ExportUnbackWhatsAppMessages(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)),
                                                        TRY(arg_string(a, 2))));
  }));
  TRY(table.bind("ReadUnbackWhatsAppMedia", 2, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppMedia(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  return table.bind("ReadUnbackWhatsAppAudio", 2, [](J a) -> Result<core::ApiResult> {
    return wa::ReadUnbackWhatsAppAudio(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  });
}

}  // namespace tobrin::app
