// The exports of backup contents as the bridge's replies: each asks the
// save dialogs for its file, runs the exporter and answers what it wrote.
// A cancelled dialog is Status 0 without Data and writes nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/api_result.h"
#include "unback/export/destination.h"
#include "unback/readers/media/photos.h"
#include "unback/readers/media/voice_memos.h"

namespace tobrin::services::content {

// Status 0 with the written file's path (no Data when cancelled); a
// catalogue refusal is its message, any other error its envelope.
core::ApiResult written_reply(const Result<unback::export_::Written>& written);

core::ApiResult ExportUnbackCalendarICS(const std::string& unback_path, std::string_view payload);
core::ApiResult ExportUnbackRemindersICS(const std::string& unback_path, std::string_view payload);
core::ApiResult ExportUnbackContactsVCard(const std::string& unback_path, std::string_view payload);
core::ApiResult ExportUnbackNotes(const std::string& unback_path, std::string_view payload);
core::ApiResult ExportUnbackSMSHtml(const std::string& unback_path, std::string_view payload);

// The folder dialog, then the copies; Data the progress record
// {"Copied", "Total", "DestDir", "Error"}.
core::ApiResult ExportUnbackPhotos(const std::string& unback_path, const std::vector<unback::media::Photo>& photos);
core::ApiResult ExportUnbackVoiceMemos(const std::string& unback_path,
                                       const std::vector<unback::media::VoiceMemo>& memos);

// The chat exports, without the companion-folder step.
core::ApiResult ExportUnbackWeChatMessages(const std::string& unback_path, const std::string& account_id,
                                           const std::string& username, const std::string& format);
core::ApiResult ExportUnbackWeChatContacts(const std::string& unback_path, const std::string& account_id,
                                           const std::string& format, const std::vector<std::string>& user_names);
core::ApiResult ExportUnbackWhatsAppMessages(const std::string& unback_path, const std::string& chat_jid,
                                             const std::string& format);

}  // namespace tobrin::services::content
