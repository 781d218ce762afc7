#include "unback/export/chat_document.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/export/destination.h"
#include "unback/export/structured.h"

namespace tobrin::unback::export_ {
namespace {

constexpr std::size_t kRowsPerInsert = 200;
constexpr std::string_view kChatTable = "chat_messages";
constexpr std::string_view kColumns =
    "app, account, chat_id, chat_title, message_id, sent_at, from_me, direction, message_type, sender, sender_id, "
    "content, media_path, video_path, motion_path";

void put_if(nlohmann::ordered_json& j, const char* key, const std::string& value) {
  if (!value.empty()) j[key] = value;
}

// The path lexically cleaned with "\" as "/"; nullopt when it names the
// folder itself, leaves it or is absolute.
std::optional<std::string> inside_relative(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  if (is_absolute_path(path) || (path.size() >= 2 && path[1] == ':')) return std::nullopt;
  std::string clean = clean_path(path);
  if (clean == "." || clean == ".." || clean.rfind("../", 0) == 0) return std::nullopt;
  return clean;
}

std::string last_element(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A JSON string as the encoder writes it: no HTML escaping, U+2028 and
// U+2029 escaped, an ill-formed piece as U+FFFD.
void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80) {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x20) {
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    const std::size_t n = decode_utf8(s, i, cp);
    if (n == 0) {
      append_utf8(out, kReplacementCharacter);
      i += ill_formed_utf8_length(s, i);
    } else if (cp == 0x2028 || cp == 0x2029) {
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  out += '"';
}

void member(std::string& out, std::string_view indent, std::string_view name, bool& first) {
  out += first ? "\n" : ",\n";
  first = false;
  out += indent;
  out += '"';
  out += name;
  out += "\": ";
}

void text_member(std::string& out, std::string_view indent, std::string_view name, const std::string& value,
                 bool& first, bool omit_empty = false) {
  if (omit_empty && value.empty()) return;
  member(out, indent, name, first);
  append_json_string(out, value);
}

}  // namespace

std::string write_chat_json(const ChatExport& chat) {
  std::string out;
  std::size_t estimate = 256;
  for (const auto& m : chat.messages) estimate += 260 + m.content.size() + m.sender.size() + m.media_path.size();
  out.reserve(estimate);
  out += '{';
  bool first = true;
  text_member(out, "  ", "app", chat.app, first);
  text_member(out, "  ", "account", chat.account, first, true);
  text_member(out, "  ", "chatId", chat.chat_id, first);
  text_member(out, "  ", "title", chat.title, first);
  text_member(out, "  ", "exportedAt", chat.exported_at, first);
  member(out, "  ", "messageCount", first);
  out += std::to_string(chat.messages.size());
  member(out, "  ", "messages", first);
  if (chat.messages.empty()) {
    out += "[]";
  } else {
    out += '[';
    for (std::size_t i = 0; i < chat.messages.size(); ++i) {
      const auto& m = chat.messages[i];
      out += i ? ",\n    {" : "\n    {";
      bool f = true;
      constexpr std::string_view in = "      ";
      member(out, in, "id", f);
      out += std::to_string(m.id);
      text_member(out, in, "time", m.time, f);
      member(out, in, "timestamp", f);
      out += std::to_string(m.timestamp);
      member(out, in, "fromMe", f);
      out += m.from_me ? "true" : "false";
      text_member(out, in, "direction", m.direction, f);
      text_member(out, in, "type", m.type, f);
      text_member(out, in, "sender", m.sender, f);
      text_member(out, in, "senderId", m.sender_id, f, true);
      text_member(out, in, "content", m.content, f);
      text_member(out, in, "mediaPath", m.media_path, f, true);
      text_member(out, in, "videoPath", m.video_path, f, true);
      text_member(out, in, "motionPath", m.motion_path, f, true);
      out += "\n    }";
    }
    out += "\n  ]";
  }
  out += "\n}\n";
  return out;
}

std::string chat_direction_label(bool from_me) { return i18n::localize(from_me ? "export_send" : "export_receive"); }

std::string chat_sender_label(bool from_me, std::string_view sender_name, std::string_view sender_id,
                              std::string_view chat_title) {
  if (from_me) return i18n::localize("export_wechat_me");
  for (std::string_view s : {sender_name, sender_id, chat_title})
    if (!s.empty()) return std::string(s);
  return "";
}

nlohmann::ordered_json chat_export_json(const ChatExport& chat) {
  nlohmann::ordered_json j;
  j["app"] = chat.app;
  put_if(j, "account", chat.account);
  j["chatId"] = chat.chat_id;
  j["title"] = chat.title;
  j["exportedAt"] = chat.exported_at;
  j["messageCount"] = chat.messages.size();
  auto& list = j["messages"] = nlohmann::ordered_json::array();
  for (const auto& m : chat.messages) {
    nlohmann::ordered_json o;
    o["id"] = m.id;
    o["time"] = m.time;
    o["timestamp"] = m.timestamp;
    o["fromMe"] = m.from_me;
    o["direction"] = m.direction;
    o["type"] = m.type;
    o["sender"] = m.sender;
    put_if(o, "senderId", m.sender_id);
    o["content"] = m.content;
    put_if(o, "mediaPath", m.media_path);
    put_if(o, "videoPath", m.video_path);
    put_if(o, "motionPath", m.motion_path);
    list.push_back(std::move(o));
  }
  return j;
}

std::string encode_json_no_escape(const nlohmann::ordered_json& value) {
  const std::string raw = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  // Outside strings the text is ASCII, so these bytes are always inside one.
  std::string out;
  out.reserve(raw.size() + 1);
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\xE2' && i + 2 < raw.size() && raw[i + 1] == '\x80' && (raw[i + 2] == '\xA8' || raw[i + 2] == '\xA9')) {
      out += raw[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out += raw[i];
  }
  out += '\n';
  return out;
}

std::string write_chat_sql(const ChatExport& chat) {
  std::string out = "-- Chat export for PostgreSQL\n";
  out += "-- " + sql_escape_text(i18n::localize("export_sql_chat")) + ": " + sql_escape_text(chat.app) + " / " +
         sql_escape_text(chat.title) + " / " + sql_escape_text(chat.chat_id) + "\n";
  out += "-- " + sql_escape_text(i18n::localize("export_sql_exported_at")) + ": " + sql_escape_text(chat.exported_at) +
         "\n\n";
  out += fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n  app TEXT NOT NULL,\n  account TEXT NOT NULL,\n  chat_id TEXT,\n"
      "  chat_title TEXT,\n  message_id BIGINT NOT NULL,\n  sent_at TIMESTAMP,\n  from_me BOOLEAN NOT NULL,\n"
      "  direction TEXT,\n  message_type TEXT,\n  sender TEXT,\n  sender_id TEXT,\n  content TEXT,\n"
      "  media_path TEXT,\n  video_path TEXT,\n  motion_path TEXT\n);\n",
      kChatTable);
  const std::string fixed = sql_quote(chat.app) + ", " + sql_quote_raw(chat.account) + ", " + sql_quote(chat.chat_id) +
                            ", " + sql_quote(chat.title) + ", ";
  for (std::size_t i = 0; i < chat.messages.size(); ++i) {
    const auto& m = chat.messages[i];
    if (i % kRowsPerInsert == 0) out += fmt::format("\nINSERT INTO {} ({}) VALUES\n", kChatTable, kColumns);
    out += "(" + fixed + std::to_string(m.id) + ", " + sql_time_literal(m.timestamp) + ", " +
           (m.from_me ? "true" : "false");
    for (const std::string* s : {&m.direction, &m.type, &m.sender, &m.sender_id, &m.content, &m.media_path,
                                 &m.video_path, &m.motion_path})
      out += ", " + sql_quote(*s);
    out += ')';
    const bool last_of_batch = (i + 1) % kRowsPerInsert == 0 || i + 1 == chat.messages.size();
    out += last_of_batch ? ";\n" : ",\n";
  }
  return out;
}

std::string copy_chat_media(MediaExporter* media, const ConfinedDir* source_folder,
                            std::initializer_list<std::string_view> paths) {
  if (media == nullptr || source_folder == nullptr) return "";
  std::string out;
  for (const auto p : paths) {
    if (p.empty()) continue;
    const auto rel = inside_relative(std::string(p));
    if (!rel) continue;
    auto copied = media->copy(kMediaFolder, last_element(*rel), *source_folder, *rel);
    if (!copied || copied->empty()) continue;
    if (!out.empty()) out += '\n';
    out += *copied;
  }
  return out;
}

Result<Written> export_chat_archive(Destination& to, std::string_view format, std::string_view file_stem,
                                    const ConfinedDir* source_folder, ChatExport chat,
                                    const VoiceMediaExporter& voice) {
  const bool sql = format == "sql";
  const std::string extension = sql ? "sql" : "json";
  const auto path =
      TRY(ask_export_path(to, default_export_name(chat.app + "_" + std::string(file_stem), "." + extension), extension));
  if (path.empty()) return Written{};
  MediaExporter media(path);
  for (auto& m : chat.messages) {
    if (!m.voice_source.empty())
      m.media_path = voice && source_folder ? voice(media, *source_folder, m.voice_source) : "";
    else
      m.media_path = copy_chat_media(&media, source_folder, {m.media_path});
    m.video_path = copy_chat_media(&media, source_folder, {m.video_path});
    m.motion_path = copy_chat_media(&media, source_folder, {m.motion_path});
  }
  const std::string content = sql ? write_chat_sql(chat) : write_chat_json(chat);
  TRY(write_file_atomic(path, content, AtomicWriteMode{0644, false}));
  return Written{path};
}

std::string wechat_media_lines(MediaExporter* media, const ConfinedDir* account_folder, std::string_view media_path,
                               std::string_view video_path, std::string_view voice_path, std::string_view motion_path,
                               const VoiceMediaExporter& voice) {
  if (media == nullptr || account_folder == nullptr) return "";
  std::vector<std::string> lines = {copy_chat_media(media, account_folder, {std::string(media_path), std::string(video_path)}),
                                    voice && !voice_path.empty() ? voice(*media, *account_folder, std::string(voice_path)) : "",
                                    copy_chat_media(media, account_folder, {std::string(motion_path)})};
  std::erase(lines, std::string());
  return join(lines, "\n");
}

std::vector<std::string> wechat_messages_headers() {
  static const std::string kKeys[] = {"export_time",    "export_direction", "export_type",
                                      "export_sender",  "export_content",   "export_wechat_media"};
  return localize_headers(kKeys);
}

}  // namespace tobrin::unback::export_
