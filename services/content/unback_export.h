// The exports of the content viewer and of the migration list: the one
// export entry that routes each data kind and format to its exporter and
// moves a file that has media beside it into its companion folder, the
// Excel export of browsed rows, and the one-click exports of a partial
// backup.
//
// No state between calls: every bound call runs on its own bridge thread;
// the save dialogs go through the shell's user-interface context.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/api_result.h"
#include "unback/export/table_builder.h"

namespace tobrin::services::content {

// The data-type keys of the two WeChat exports and their payload members
// (compared without regard to letter case).
inline constexpr std::string_view kWeChatMessagesKey = "wechat-messages";
inline constexpr std::string_view kWeChatContactsKey = "wechat-contacts";
inline constexpr std::string_view kWhatsAppMessagesKey = "whatsapp-messages";

// The exporters behind the routes. Each shows its own dialog and answers
// its export's envelope; payloads are the viewer's JSON text as it came.
class KindExporters {
 public:
  virtual ~KindExporters() = default;
  // Workbooks with pictures or media of their own.
  virtual core::ApiResult messages_workbook(const std::string& unback_path, std::string_view data_type,
                                            std::string_view payload) = 0;
  virtual core::ApiResult contacts_workbook(const std::string& unback_path, std::string_view data_type,
                                            std::string_view payload) = 0;
  virtual core::ApiResult photos_workbook(const std::string& unback_path, std::string_view data_type,
                                          std::string_view payload) = 0;
  virtual core::ApiResult notes_workbook(const std::string& unback_path, std::string_view data_type,
                                         std::string_view payload) = 0;
  virtual core::ApiResult health_daily_workbook(const std::string& unback_path, std::string_view payload) = 0;
  // Documents of one kind.
  virtual core::ApiResult health_tables(const std::string& unback_path, std::string_view payload,
                                        std::string_view format) = 0;
  virtual core::ApiResult sms_html(const std::string& unback_path, std::string_view payload) = 0;
  virtual core::ApiResult notes_html(const std::string& unback_path, std::string_view payload) = 0;
  virtual core::ApiResult calendar_ics(const std::string& unback_path, std::string_view payload) = 0;
  virtual core::ApiResult reminders_ics(const std::string& unback_path, std::string_view payload) = 0;
  virtual core::ApiResult contacts_vcf(const std::string& unback_path, std::string_view payload) = 0;
  // Copies of the records' files into a folder the user picks; Data a
  // progress record {"Copied", "Total", "DestDir", "Error"}.
  virtual core::ApiResult photos_to_folder(const std::string& unback_path, const nlohmann::json& photos) = 0;
  virtual core::ApiResult voice_memos_to_folder(const std::string& unback_path, const nlohmann::json& memos) = 0;
  // Every record of a kind, as its reader lists them.
  virtual Result<nlohmann::json> read_photos(const std::string& unback_path) = 0;
  virtual Result<nlohmann::json> read_voice_memos(const std::string& unback_path) = 0;
  // The chat exports, each deciding about the format itself.
  virtual core::ApiResult wechat_messages(const std::string& unback_path, const std::string& account,
                                          const std::string& chat, std::string_view format) = 0;
  virtual core::ApiResult wechat_contacts(const std::string& unback_path, const std::string& account,
                                          std::string_view format, const std::vector<std::string>& user_names) = 0;
  virtual core::ApiResult whatsapp_messages(const std::string& unback_path, const std::string& chat_jid,
                                            std::string_view format) = 0;
  // The readers' labels of coded values in export cells.
  virtual unback::export_::RecordLabels labels() = 0;
};

// The exporters of every kind, on the real readers.
std::shared_ptr<KindExporters> built_kind_exporters();

// Moves an export file into `folder` (the companion folder its export
// created) under a name free there, when the folder holds entries; answers
// the folder, or the file's path when there is nothing to move. A failed
// move: the error (the file stays).
Result<std::string> bundle_export_into_folder(const std::string& path, const std::string& folder);
// The final step of every export: a success whose Data names an existing
// file whose export created a companion folder with entries reports that
// folder, with the file moved into it. Anything else is returned as it is.
core::ApiResult finish_export_result(core::ApiResult result);

class UnbackExport {
 public:
  explicit UnbackExport(std::shared_ptr<KindExporters> kinds) : kinds_(std::move(kinds)) {}

  // The routed export, then finish_export_result.
  core::ApiResult ExportUnbackData(const std::string& unback_path, const std::string& data_type,
                                   const std::string& format, const std::string& payload);
  // The keys "sms", "contacts", "photos" and "voicememos" check
  // the payload before their own dialog (a bad one fails with no dialog);
  // "notes" hands it on unread; every other key (case-sensitive) asks for
  // the file first, then writes one sheet named by the key.
  core::ApiResult ExportUnbackExcel(const std::string& unback_path, const std::string& data_type,
                                    const std::string& payload);
  // The health workbook of daily, weekly and monthly figures.
  core::ApiResult ExportUnbackHealthDailyExcel(const std::string& unback_path, const std::string& payload) {
    return kinds_->health_daily_workbook(unback_path, payload);
  }
  // Every record of "contacts", "calendar", "reminders",
  // "photos" or "voicememos"; no companion-folder step.
  core::ApiResult MigrateExportUnback(const std::string& unback_path, const std::string& key);

  // The router of ExportUnbackData without its final step.
  core::ApiResult export_unback_dispatch(const std::string& unback_path, const std::string& data_type,
                                         const std::string& format, const std::string& payload);

 private:
  // The table of the rows with their media prepared beside `path`.
  Result<unback::export_::ExportTable> prepared_table(const std::string& unback_path, const std::string& data_type,
                                                      const std::string& path, const std::string& payload);
  core::ApiResult export_table(const std::string& unback_path, const std::string& data_type, const std::string& format,
                               const std::string& payload);
  std::shared_ptr<KindExporters> kinds_;
};

}  // namespace tobrin::services::content
