// A chat exported as a whole: the app-neutral chat document, written as a
// JSON document or as a PostgreSQL script of one message table, with the
// messages' media copied into the companion folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "unback/export/destination.h"
#include "unback/export/export_table.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"

namespace tobrin::unback::export_ {

struct ChatExportMessage {
  std::int64_t id = 0;
  std::string time;  // local date-time text; "" below 1
  std::int64_t timestamp = 0;
  bool from_me = false;
  std::string direction;
  std::string type;
  std::string sender;
  std::string sender_id;    // left out when empty
  std::string content;
  std::string media_path;   // left out when empty
  std::string video_path;   // left out when empty
  std::string motion_path;  // left out when empty
  std::string voice_source;  // a voice message's audio in the backup; never written
};

struct ChatExport {
  std::string app;
  std::string account;  // left out when empty
  std::string chat_id;
  std::string title;
  std::string exported_at;
  std::vector<ChatExportMessage> messages;
};

inline constexpr std::string_view kWeChatApp = "wechat";
inline constexpr std::string_view kWhatsAppApp = "whatsapp";

// The document's JSON value, members in their fixed order.
nlohmann::ordered_json chat_export_json(const ChatExport& chat);
// Two-space indented JSON without HTML escaping; U+2028 and U+2029 escaped,
// ill-formed UTF-8 as U+FFFD; one final line feed.
std::string encode_json_no_escape(const nlohmann::ordered_json& value);
// The document's JSON text as encode_json_no_escape writes chat_export_json,
// written in one pass without building the value.
std::string write_chat_json(const ChatExport& chat);
// The PostgreSQL script: one table, at most 200 rows per insert.
std::string write_chat_sql(const ChatExport& chat);

// Copies each path (relative to `source_folder` and reached beneath it;
// "." "..", absolute or leaving paths skipped) into "media"; the copies'
// relative paths joined by line feeds. A failed copy is skipped. No
// exporter or no folder: "".
std::string copy_chat_media(MediaExporter* media, const ConfinedDir* source_folder,
                            std::initializer_list<std::string_view> paths);

// Converts or copies a voice message's audio into "media" of the exporter;
// the copy's relative path, "" when nothing could be written.
using VoiceMediaExporter =
    std::function<std::string(MediaExporter& media, const ConfinedDir& source_folder, const std::string& voice_path)>;

// Asks for the file (JSON, or SQL for "sql"), copies the media (none without
// a source folder), writes the document. Cancelled: nothing written.
Result<Written> export_chat_archive(Destination& to, std::string_view format, std::string_view file_stem,
                                    const ConfinedDir* source_folder, ChatExport chat,
                                    const VoiceMediaExporter& voice);

// The direction and sender labels of a message of the exporting account or
// of the other side.
std::string chat_direction_label(bool from_me);
std::string chat_sender_label(bool from_me, std::string_view sender_name, std::string_view sender_id,
                              std::string_view chat_title);

// The WeChat reader's messages (any record with the WeChat members) as a
// chat document.
template <class WeChatMessage>
ChatExport wechat_to_chat_export(std::string account, std::string chat_user, std::string chat_title,
                                 const std::vector<WeChatMessage>& messages) {
  ChatExport chat{std::string(kWeChatApp), std::move(account), std::move(chat_user), std::move(chat_title),
                  format_unix_date_time_long(std::time(nullptr)), {}};
  chat.messages.reserve(messages.size());
  for (const auto& m : messages) {
    ChatExportMessage c;
    c.id = m.ID;
    c.time = format_unix_date_time_long(m.CreateTime);
    c.timestamp = m.CreateTime;
    c.from_me = m.IsFromMe;
    c.direction = chat_direction_label(m.IsFromMe);
    c.type = m.TypeLabel;
    c.sender = chat_sender_label(m.IsFromMe, m.SenderName, m.SenderUsername, chat.title);
    c.sender_id = m.SenderUsername;
    c.content = m.Content;
    c.media_path = m.MediaPath.empty() ? m.VoicePath : m.MediaPath;
    c.video_path = m.VideoPath;
    c.motion_path = m.MotionPath;
    c.voice_source = m.VoicePath;
    chat.messages.push_back(std::move(c));
  }
  return chat;
}

// The WhatsApp reader's messages (any record with the WhatsApp members) as
// a chat document. `labels` gives the WhatsApp texts of a message:
// direction(bool from_me), kind(kind key), sender(chat name, message) and
// text(message).
template <class WhatsAppMessage, class Labels>
ChatExport whatsapp_to_chat_export(std::string own_jid, std::string chat_jid, std::string chat_name,
                                   const std::vector<WhatsAppMessage>& messages, const Labels& labels) {
  ChatExport chat{std::string(kWhatsAppApp), std::move(own_jid), std::move(chat_jid), std::move(chat_name),
                  format_unix_date_time_long(std::time(nullptr)), {}};
  chat.messages.reserve(messages.size());
  for (const auto& m : messages) {
    ChatExportMessage c;
    c.id = m.ID;
    c.time = format_unix_date_time_long(m.Time);
    c.timestamp = m.Time;
    c.from_me = m.FromMe;
    c.direction = labels.direction(m.FromMe);
    c.type = labels.kind(m.Kind);
    c.sender = labels.sender(chat.title, m);
    c.sender_id = m.SenderJID;
    c.content = labels.text(m);
    c.media_path = m.MediaPath;
    c.motion_path = m.MotionPath;
    chat.messages.push_back(std::move(c));
  }
  return chat;
}

// The media cell of a WeChat message in the messages table: the copies of
// its media and video, its voice message, its motion clip, one per line.
// No exporter or no folder: "".
std::string wechat_media_lines(MediaExporter* media, const ConfinedDir* account_folder, std::string_view media_path,
                               std::string_view video_path, std::string_view voice_path, std::string_view motion_path,
                               const VoiceMediaExporter& voice);

// The headers of the WeChat messages table: time, direction, type, sender,
// content, media.
std::vector<std::string> wechat_messages_headers();

// The WeChat messages table of the CSV and text exports, one row of six
// texts per message, its media copied through `media` (none: empty cells).
template <class WeChatMessage>
ExportTable wechat_messages_table(const ConfinedDir* account_folder, std::string_view chat_title,
                                  const std::vector<WeChatMessage>& messages, MediaExporter* media,
                                  const VoiceMediaExporter& voice) {
  ExportTable table{{}, wechat_messages_headers(), {}};
  table.rows.reserve(messages.size());
  for (const auto& m : messages)
    table.rows.push_back({format_unix_date_time(m.CreateTime), chat_direction_label(m.IsFromMe), m.TypeLabel,
                          chat_sender_label(m.IsFromMe, m.SenderName, m.SenderUsername, chat_title), m.Content,
                          wechat_media_lines(media, account_folder, m.MediaPath, m.VideoPath, m.VoicePath,
                                             m.MotionPath, voice)});
  return table;
}

}  // namespace tobrin::unback::export_
