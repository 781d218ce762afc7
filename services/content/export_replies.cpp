/*
 * Turns exports of backup contents into bridge replies along two paths. Document and chat
 * exporters are handed the save dialogs, ask for their file themselves and return a result that
 * written_reply translates. Photos and voice memos go through folder_reply, which asks for the
 * folder first and then runs the copy it was given. On both paths a cancel ends as a success
 * without Data, distinct from an error.
 */
#include "services/content/export_replies.h"

#include "services/content/chat_replies.h"
#include "services/content/save_dialogs.h"
#include "unback/readers/media/folder_export.h"
#include "unback/readers/messages/sms_export.h"
#include "unback/readers/notes/notes_export.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/reminders.h"
#include "unback/readers/personal/vcard.h"
#include "unback/wechat/exports.h"
#include "unback/whatsapp/chat_export.h"

namespace tobrin::services::content {
namespace {

namespace ex = unback::export_;
namespace media = unback::media;

// Copy takes the chosen folder and returns a progress record. It is called before this function
// returns, so the callers' lambdas may capture their arguments by reference.
template <class Copy>
core::ApiResult folder_reply(Copy copy) {
  auto dest = ask_export_folder();
  if (!dest) return core::error_result(dest.error());
  // An empty path is a cancelled dialog: copy is not called.
  if (dest->empty()) return core::ok();
  // The record is passed on without a look at its contents, so a problem noted in its Error field
  // still arrives with Status 0.
  return core::ok(to_json_record(copy(*dest)));
}

}  // namespace

core::ApiResult written_reply(const Result<ex::Written>& written) {
  if (!written) {
    // The refusal is looked for first because it carries a catalogue id, which becomes a localized
    // message; the general error path would lose that.
    if (const auto* refusal = written.error().find<ex::CatalogueRefusal>()) return core::message_failure(refusal->message_id);
    return core::error_result(written.error());
  }
  // Has to come before the path is used: a cancelled export would otherwise answer an empty string
  // in place of no Data.
  if (written->cancelled()) return core::ok();
  return core::ok(written->path);
}

core::ApiResult ExportUnbackCalendarICS(const std::string& unback_path, std::string_view payload) {
  return written_reply(unback::personal::export_calendar_ics(save_dialogs(), unback_path, payload));
}

core::ApiResult ExportUnbackRemindersICS(const std::string& unback_path, std::string_view payload) {
  return written_reply(unback::personal::export_reminders_ics(save_dialogs(), unback_path, payload));
}

core::ApiResult ExportUnbackContactsVCard(const std::string& unback_path, std::string_view payload) {
  return written_reply(unback::personal::write_vcards(save_dialogs(), unback_path, payload));
}

core::ApiResult ExportUnbackNotes(const std::string& unback_path, std::string_view payload) {
  return written_reply(unback::notes::export_notes_html(save_dialogs(), unback_path, payload));
}

core::ApiResult ExportUnbackSMSHtml(const std::string& unback_path, std::string_view payload) {
  return written_reply(unback::messages::export_sms_html(save_dialogs(), unback_path, payload));
}

core::ApiResult ExportUnbackPhotos(const std::string& unback_path, const std::vector<media::Photo>& photos) {
  return folder_reply([&](const std::string& dest) { return media::export_photos_to_folder(unback_path, photos, dest); });
}

core::ApiResult ExportUnbackVoiceMemos(const std::string& unback_path, const std::vector<media::VoiceMemo>& memos) {
  return folder_reply(
      [&](const std::string& dest) { return media::export_voice_memos_to_folder(unback_path, memos, dest); });
}

core::ApiResult ExportUnbackWeChatMessages(const std::string& unback_path, const std::string& account_id,
                                           const std::string& username, const std::string& format) {
  // This exporter also takes the voice cache folder, which the contacts export below does without.
  return written_reply(unback::wechat::export_wechat_chat(save_dialogs(), unback_path, account_id, username, format,
                                                          wechat_voice_cache_dir()));
}

core::ApiResult ExportUnbackWeChatContacts(const std::string& unback_path, const std::string& account_id,
                                           const std::string& format, const std::vector<std::string>& user_names) {
  return written_reply(
      unback::wechat::export_wechat_contacts(save_dialogs(), unback_path, account_id, format, user_names));
}

core::ApiResult ExportUnbackWhatsAppMessages(const std::string& unback_path, const std::string& chat_jid,
                                             const std::string& format) {
  return written_reply(unback::whatsapp::export_whatsapp_chat(save_dialogs(), unback_path, chat_jid, format));
}

}  // namespace tobrin::services::content
