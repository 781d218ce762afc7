#include "unback/readers/messages/sms_reader.h"

#include <algorithm>

#include "base/reference_date.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/messages/chunked_ids.h"

namespace tobrin::unback::messages {
namespace {

constexpr std::string_view kMessageTable = "message";
constexpr std::string_view kExtensionColumn = "balloon_bundle_id";
constexpr std::string_view kPayloadColumn = "payload_data";

constexpr std::string_view kMessageHead =
    "SELECT m.ROWID, COALESCE(m.text, ''), COALESCE(m.attributedBody, x''), COALESCE(m.date, 0), "
    "COALESCE(m.is_from_me, 0), COALESCE(m.service, ''), COALESCE(h.id, ''), COALESCE(m.destination_caller_id, ''), "
    "COALESCE(";
constexpr std::string_view kMessageMiddle = ", ''), COALESCE(";
constexpr std::string_view kMessageTail =
    ", x'') FROM message m LEFT JOIN handle h ON h.ROWID = m.handle_id ORDER BY m.date, m.ROWID";

// A group without its own name is known by its chat identifier; a message
// joined to two chats belongs to the first.
constexpr std::string_view kNamesHead =
    "SELECT j.message_id, COALESCE(NULLIF(c.display_name, ''), c.chat_identifier, '') "
    "FROM chat_message_join j JOIN chat c ON c.ROWID = j.chat_id WHERE j.message_id IN (";
constexpr std::string_view kNamesTail = ") ORDER BY j.message_id, j.chat_id";

// The attributed body's string follows its class name in the typed stream.
constexpr std::string_view kStringMarker = "NSString";

constexpr std::size_t kRecordBytes = 256;

constexpr std::pair<std::string_view, std::string_view> kPluginLabels[] = {
    {"com.apple.findmy.FindMyMessagesApp", "export_sms_plugin_findmy"},
    {"com.apple.icloud.FindMyMessagesApp", "export_sms_plugin_findmy"},
    {"com.apple.messages.URLBalloonProvider", "export_sms_plugin_link"},
    {"com.apple.messages.RichLinkProvider", "export_sms_plugin_link"},
    {"com.apple.DigitalTouchBalloonProvider", "export_sms_plugin_digital_touch"},
    {"com.apple.Handwriting.HandwritingProvider", "export_sms_plugin_handwriting"},
    {"com.apple.messages.DrawingBalloonProvider", "export_sms_plugin_drawing"},
    {"com.apple.AppStore.MessagesExtension", "export_sms_plugin_store"},
    {"com.apple.Music.MessagesExtension", "export_sms_plugin_music"},
    {"com.apple.mobileslideshow.PhotosMessagesApp", "export_sms_plugin_photos"},
};

Result<std::string> optional_column(sqlite::Database& db, std::string_view column, std::string_view substitute) {
  return TRY(common::has_column(db, kMessageTable, column)) ? "m." + std::string(column) : std::string(substitute);
}

// Icon and card positions of the preview become attachment fields.
void attach_card(SMSMessage& m) {
  if (!m.Link) return;
  RichLink& link = *m.Link;
  const auto count = static_cast<int>(m.Attachments.size());
  if (link.icon_index >= 0 && link.icon_index < count && m.Attachments[link.icon_index].IsImage)
    link.IconID = m.Attachments[link.icon_index].ID;
  for (int index : link.card_indexes)
    if (index >= 0 && index < count) m.Attachments[index].CardAsset = true;
  link.icon_index = 0;
  link.card_indexes.clear();
}

}  // namespace

void write_json(JsonWriter& w, const SMSMessage& m) {
  static const JsonKey kID("ID"), kText("Text"), kPeer("Peer"), kSender("Sender"), kReceiver("Receiver"),
      kIsFromMe("IsFromMe"), kService("Service"), kDate("Date"), kAttachments("Attachments"), kPluginApp("PluginApp"),
      kRichTitle("RichTitle"), kRichLink("RichLink");
  w.begin_object();
  w.key(kID);
  w.integer(m.ID);
  w.key(kText);
  w.string(m.Text);
  w.key(kPeer);
  w.string(m.Peer);
  w.key(kSender);
  w.string(m.Sender);
  w.key(kReceiver);
  w.string(m.Receiver);
  w.key(kIsFromMe);
  w.boolean(m.IsFromMe);
  w.key(kService);
  w.string(m.Service);
  w.key(kDate);
  w.integer(m.Date);
  if (!m.Attachments.empty()) {
    w.key(kAttachments);
    w.begin_array();
    for (const auto& a : m.Attachments) write_json(w, a);
    w.end_array();
  }
  w.key(kPluginApp);
  w.string(m.PluginApp);
  w.key(kRichTitle);
  w.string(m.RichTitle);
  if (m.Link) {
    w.key(kRichLink);
    write_json(w, *m.Link);
  }
  w.end_object();
}

std::int64_t message_unix_time(std::int64_t device_nanoseconds) {
  return unix_from_2001_nanoseconds(device_nanoseconds);
}

Result<std::map<std::int64_t, std::string>> read_sms_conversation_names(sqlite::Database& db,
                                                                         std::span<const std::int64_t> ids) {
  std::map<std::int64_t, std::string> names;
  TRY(for_each_id_chunk(db, ids, kNamesHead, kNamesTail, [&](sqlite::Statement& row) {
    common::RowScan scan(row);
    const std::int64_t id = scan.integer();
    std::string name = scan.text();
    if (scan.ok() && !name.empty()) names.emplace(id, std::move(name));
  }));
  return names;
}

bool looks_like_handle(std::string_view text) {
  if (text.empty()) return false;
  if (text.find('@') != std::string_view::npos) return true;
  int digits = 0;
  bool letter = false;
  for (char c : text) {  // non-ASCII bytes are neither digits nor ASCII letters
    if (c >= '0' && c <= '9') ++digits;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letter = true;
  }
  if (letter && text.find('-') != std::string_view::npos) return false;
  return digits >= 3;
}

std::string text_from_attributed_body(ByteView blob) {
  const std::string_view bytes = as_chars(blob);
  const std::size_t marker = bytes.find(kStringMarker);
  if (marker == std::string_view::npos) return "";
  const std::size_t p = bytes.find('+', marker);
  if (p == std::string_view::npos || p + 1 >= blob.size()) return "";
  std::size_t length = blob[p + 1];
  std::size_t start = p + 2;
  if (blob[p + 1] == 0x81) {
    if (blob.size() < p + 4) return "";
    length = blob[p + 2] | (static_cast<std::size_t>(blob[p + 3]) << 8);
    start = p + 4;
  } else if (blob[p + 1] == 0x82) {
    if (blob.size() < p + 6) return "";
    length = blob[p + 2] | (static_cast<std::size_t>(blob[p + 3]) << 8) | (static_cast<std::size_t>(blob[p + 4]) << 16) |
             (static_cast<std::size_t>(blob[p + 5]) << 24);
    start = p + 6;
  }
  return std::string(bytes.substr(start, std::min(length, blob.size() - start)));
}

std::string clean_message_text(std::string_view text) {
  std::string out(text);
  for (std::string_view remove : {std::string_view("\xEF\xBF\xBC"), std::string_view("\xEF\xBF\xBD")})
    for (std::size_t at = out.find(remove); at != std::string::npos; at = out.find(remove, at)) out.erase(at, 3);
  return std::string(trim_unicode_space(out));
}

std::string sms_plugin_app_label(std::string_view identifier) {
  std::string_view id = trim_unicode_space(identifier);
  if (const std::size_t colon = id.rfind(':'); colon != std::string_view::npos)
    id = trim_unicode_space(id.substr(colon + 1));
  if (id.empty()) return "";
  for (const auto& [known, key] : kPluginLabels)
    if (known == id) return i18n::localize(key);
  return std::string(id);
}

namespace {

Result<JsonText> read_messages(sqlite::Database& db, const std::string& unback_path) {
  const std::string sql = std::string(kMessageHead) + TRY(optional_column(db, kExtensionColumn, "''")) +
                          std::string(kMessageMiddle) + TRY(optional_column(db, kPayloadColumn, "x''")) +
                          std::string(kMessageTail);
  std::vector<SMSMessage> messages;
  std::vector<std::int64_t> all_ids;
  {
    auto st = TRY(db.prepare(sql));
    while (TRY(st.step())) {
      common::RowScan scan(st);
      SMSMessage m;
      m.ID = scan.integer();
      m.Text = scan.text();
      const Bytes body = scan.bytes();
      const std::int64_t raw_date = scan.integer();
      const std::int64_t from_me = scan.integer();
      m.Service = scan.text();
      const std::string other = scan.text();
      const std::string own_column = scan.text();
      const std::string extension = scan.text();
      const Bytes payload = scan.bytes();
      if (!scan.ok()) continue;
      m.PluginApp = sms_plugin_app_label(extension);
      m.Link = decode_rich_link(payload);
      if (!m.Link) m.RichTitle = rich_title_from_payload(payload);
      if (m.Text.empty() && !body.empty()) m.Text = text_from_attributed_body(body);
      m.Text = clean_message_text(m.Text);
      m.IsFromMe = from_me == 1;
      m.Date = message_unix_time(raw_date);
      const std::string own = looks_like_handle(own_column) ? own_column : "";
      m.Peer = other;
      m.Sender = m.IsFromMe ? own : other;
      m.Receiver = m.IsFromMe ? other : own;
      all_ids.push_back(m.ID);
      messages.push_back(std::move(m));
    }
  }
  // A message belongs to the conversation of its chat: in a group, the
  // handle only names who sent it.
  const auto names = TRY(read_sms_conversation_names(db, all_ids));
  auto attachments = TRY(read_sms_attachments(db, unback_path, all_ids));
  JsonWriter out;
  // Most of a record is its keys and short texts; reserving saves the regrowth.
  out.reserve(messages.size() * kRecordBytes);
  out.begin_array();
  for (auto& m : messages) {
    if (auto name = names.find(m.ID); name != names.end()) {
      if (m.Peer.empty()) (m.IsFromMe ? m.Receiver : m.Sender) = name->second;
      m.Peer = name->second;
    }
    if (auto list = attachments.find(m.ID); list != attachments.end()) m.Attachments = std::move(list->second);
    attach_card(m);
    write_json(out, m);
  }
  out.end_array();
  return out.finish();
}

}  // namespace

Result<std::optional<JsonText>> read_sms_messages(const std::string& unback_path) {
  // No database gives no text.
  return common::read_tree_data<std::optional<JsonText>>(
      unback_path, common::tree::kSmsDb,
      [&](sqlite::Database& db) -> Result<std::optional<JsonText>> { return TRY(read_messages(db, unback_path)); });
}

}  // namespace tobrin::unback::messages
