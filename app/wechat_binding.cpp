#include "app/wechat_binding.h"

#include "core/guarded.h"
#include "services/content/chat_replies.h"
#include "services/content/export_replies.h"
#include "services/content/unback_export.h"
#include "unback/wechat/avatar_download.h"
#include "unback/wechat/wechat_service.h"

namespace tobrin::app {

Result<void> bind_wechat_readers(MethodTable& table) {
  namespace wc = unback::wechat;
  namespace sc = services::content;
  using J = const nlohmann::json&;
  // Before any reader runs: the decoder, the patterns and the fixed tables.
  wc::prepare_wechat_reader();
  TRY(table.bind("ReadUnbackWeChatAccounts", 1, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatAccounts(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackWeChatContacts", 2, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatContacts(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWeChatConversations", 2, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatConversations(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWeChatMessages", 5, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatMessages(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                        TRY(arg_int(a, 3)), TRY(arg_int(a, 4)));
  }));
  TRY(table.bind("ReadUnbackWeChatMedia", 4, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatMedia(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                     TRY(arg_int(a, 3)));
  }));
  TRY(table.bind("ReadUnbackWeChatAudio", 4, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatAudio(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                     TRY(arg_int(a, 3)));
  }));
  TRY(table.bind("ReadUnbackWeChatAccountAvatar", 2, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatAccountAvatar(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)),
                                             wc::shared_avatar_downloader());
  }));
  // Called directly, the chat exports end as through the export call: a
  // file whose media lie in its companion folder moves in beside them.
  using services::content::finish_export_result;
  TRY(table.bind("ExportUnbackWeChatContacts", 4, [](J a) -> Result<core::ApiResult> {
    return finish_export_result(sc::ExportUnbackWeChatContacts(
        TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)), TRY(arg_strings(a, 3))));
  }));
  TRY(table.bind("ExportUnbackWeChatMessages", 4, [](J a) -> Result<core::ApiResult> {
    return finish_export_result(sc::ExportUnbackWeChatMessages(
        TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)), TRY(arg_string(a, 3))));
  }));
  return table.bind("ReadUnbackWeChatAvatar", 3, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWeChatAvatar(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                      wc::shared_avatar_downloader());
  });
}

Result<void> bind_whatsapp_readers(MethodTable& table) {
  namespace sc = services::content;
  using J = const nlohmann::json&;
  TRY(table.bind("ReadUnbackWhatsAppAccountAvatar", 1, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppAccountAvatar(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppChats", 1, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppChats(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppMessages", 4, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppMessages(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_int(a, 2)),
                                          TRY(arg_int(a, 3)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppBusinessProfile", 2, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppBusinessProfile(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackWhatsAppCalls", 1, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppCalls(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ExportUnbackWhatsAppMessages", 3, [](J a) -> Result<core::ApiResult> {
    return sc::finish_export_result(
        sc::ExportUnbackWhatsAppMessages(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2))));
  }));
  TRY(table.bind("ReadUnbackWhatsAppMedia", 2, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppMedia(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  return table.bind("ReadUnbackWhatsAppAudio", 2, [](J a) -> Result<core::ApiResult> {
    return sc::ReadUnbackWhatsAppAudio(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  });
}

}  // namespace tobrin::app
