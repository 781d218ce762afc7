// The SMS/iMessage messages of an extracted tree for the viewer's messages
// tab: one record per message row, completed with conversation names,
// attachments and the payload's preview card or app label.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/json_text.h"
#include "base/result.h"
#include "sqlite/sqlite.h"
#include "unback/readers/messages/attachments.h"
#include "unback/readers/messages/rich_link.h"

namespace tobrin::unback::messages {

struct SMSMessage {
  std::int64_t ID = 0;
  std::string Text;
  std::string Peer;      // the conversation: its chat's name, else the other party's handle
  std::string Sender;    // in a group, the member who wrote it
  std::string Receiver;
  bool IsFromMe = false;
  std::string Service;
  std::int64_t Date = 0;  // Unix seconds
  std::vector<SMSAttachment> Attachments;
  std::string PluginApp;
  std::string RichTitle;
  std::optional<RichLink> Link;
};
// The record as the viewer gets it.
void write_json(JsonWriter& w, const SMSMessage& m);

// Device nanoseconds since 2001-01-01 as Unix seconds (truncated toward zero).
std::int64_t message_unix_time(std::int64_t device_nanoseconds);

// Message id -> the name of the chat it was joined to (the display name, else
// the chat identifier); a failing query fails. Messages of no chat have no entry.
Result<std::map<std::int64_t, std::string>> read_sms_conversation_names(sqlite::Database& db,
                                                                         std::span<const std::int64_t> ids);
// A phone number or an e-mail address, roughly.
bool looks_like_handle(std::string_view text);
// The string of an archived attributed body, "" when it has none.
std::string text_from_attributed_body(ByteView blob);
// Without U+FFFC and U+FFFD, trimmed.
std::string clean_message_text(std::string_view text);
// The label of an app extension identifier (its part after the last ":").
std::string sms_plugin_app_label(std::string_view identifier);

// Every message (data kind "sms") as a JSON list; nullopt without a message
// database.
Result<std::optional<JsonText>> read_sms_messages(const std::string& unback_path);

}  // namespace tobrin::unback::messages
