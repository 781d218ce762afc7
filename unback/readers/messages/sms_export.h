// The selected messages as one HTML chat document: conversations newest
// first, each message a bubble, attachments copied into the media folder of
// its companion folder (HEIC pictures with a PNG beside them).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "unback/export/destination.h"

namespace tobrin::unback::messages {

// What the export reads of a message record.
struct ExportedMessage {
  std::string Peer;
  std::string Sender;
  std::int64_t Date = 0;
  bool IsFromMe = false;
  std::string Text;
  struct Attachment {
    std::int64_t ID = 0;
    std::string Filename;
    std::string MimeType;
  };
  std::vector<Attachment> Attachments;
};

// Paths relative to the companion folder, "/" separated.
struct SMSExportedAttachment {
  std::string file;
  std::string preview;  // a picture a browser shows, "" when none
};

Result<std::vector<ExportedMessage>> decode_sms_export_payload(std::string_view payload);

// Copies each attachment once; no media found: an empty map and no folder.
Result<std::map<std::int64_t, SMSExportedAttachment>> export_sms_attachments(
    const std::string& unback_path, const std::string& html_path, const std::vector<ExportedMessage>& messages);

std::string build_sms_html_document(const std::vector<ExportedMessage>& messages,
                                    const std::map<std::int64_t, SMSExportedAttachment>& exported);

// Cancelled: nothing written.
Result<export_::Written> export_sms_html(export_::Destination& to, const std::string& unback_path, std::string_view payload);

}  // namespace tobrin::unback::messages
