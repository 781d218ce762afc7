// The attachments of messages in an extracted tree: listed for many messages
// at once (chunked queries), their stored paths mapped into the tree, and
// one attachment's content as a data URL for the viewer.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/json_text.h"
#include "base/result.h"
#include "sqlite/sqlite.h"
#include "unback/export/sms_attachments.h"

namespace tobrin::unback::messages {

struct SMSAttachment {
  std::int64_t ID = 0;
  std::string Filename;
  std::string MimeType;  // as stored
  std::int64_t Size = 0;  // bytes as the database records them; 0 when it does not
  bool IsImage = false;
  std::string Kind;  // "image", "video", "audio", "other" or "sticker"
  bool CardAsset = false;
  std::string SourceApp;
  std::string DataURL;  // never filled by the readers
};
void write_json(JsonWriter& w, const SMSAttachment& a);
nlohmann::ordered_json to_json(const SMSAttachment& a);


// The path below the tree of a stored attachment path (in the tree's
// "var/mobile"), or "" when it is empty or would lead outside. Not checked
// for existence; it is read only beneath the tree, so a link leading out of
// the tree is never followed.
std::string sms_attachment_path(std::string_view stored_path);

// The path resolution and picture test the exports' attachment lookups use.
export_::SmsReaders sms_attachment_readers();

// The trimmed "name" of a small property list; "" on any problem.
std::string name_from_plist_blob(ByteView blob);

// Message id -> its attachments in query order; none from a database of the
// first systems, which has no attachment tables. A failing query fails.
Result<std::map<std::int64_t, std::vector<SMSAttachment>>> read_sms_attachments(
    sqlite::Database& db, const std::string& unback_path, std::span<const std::int64_t> message_ids);

// The attachment's data URL, "" when it cannot be shown; a failure when the
// database does not open or cannot be read.
Result<std::string> read_sms_attachment_url(const std::string& unback_path, std::int64_t attachment_id);

}  // namespace tobrin::unback::messages
