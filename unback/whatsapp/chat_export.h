// One WhatsApp chat exported whole: as a workbook with avatars and pictures,
// as an HTML document that looks like the chat, as a chat archive (JSON or
// SQL) or as a delimited table (CSV or text). Avatars and media are copied
// into the export's companion folder and named by relative paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "unback/export/destination.h"
#include "unback/export/chat_document.h"
#include "unback/export/media_exporter.h"
#include "unback/whatsapp/messages.h"

namespace tobrin::unback::whatsapp {

// What every branch receives.
struct ChatExportInput {
  std::string container;    // the WhatsApp container folder
  // Its media and profile pictures' folders, reached beneath the tree (null: none).
  const ConfinedDir* messages_dir = nullptr;
  const ConfinedDir* pictures_dir = nullptr;
  std::string chat_jid;
  std::string chat_title;
  std::string file_stem;    // file-name safe
  std::string exported_at;  // the time stamp of the default file names
  std::vector<WhatsAppMessage> messages;
};

Result<export_::Written> write_whatsapp_messages_xlsx(export_::Destination& to, const ChatExportInput& in);

// The document; missing files only leave their element out.
std::string build_whatsapp_chat_html(const ChatExportInput& in, export_::MediaExporter& media);
Result<export_::Written> export_whatsapp_html(export_::Destination& to, const ChatExportInput& in);

// The app-neutral chat document of the messages.
export_::ChatExport whatsapp_to_chat_export(std::string account, std::string chat_jid, std::string chat_title,
                                            const std::vector<WhatsAppMessage>& messages);

// Formats "csv", "txt", "json", "sql", "html", "excel" (trimmed, any
// case); the chat JID is checked first (either refused by its catalogue
// message). A tree without WhatsApp data writes nothing, as if cancelled.
Result<export_::Written> export_whatsapp_chat(export_::Destination& to, const std::string& unback_path, const std::string& chat_jid,
                                             const std::string& format);

}  // namespace tobrin::unback::whatsapp
