// The call records of the WhatsApp call database, completed from the chat
// database's call messages. The call list of the viewer rests on them, and
// the message reader completes call messages with them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::unback::whatsapp {

// Seconds since 2001 as Unix seconds: 0 unless above 0; NaN, infinities
// and values past 64 bits give 0.
std::int64_t whatsapp_unix_time(double seconds_since_2001);
// Whole seconds of a duration; the same rules.
std::int64_t whatsapp_seconds(double seconds);

struct WhatsAppCallRecord {
  std::int64_t ID = 0, AggregateID = 0;
  std::string CallID, GroupJID, PeerJID, CallChatJID, CallerJID;
  std::int64_t Time = 0, Duration = 0;
  bool Incoming = false, Missed = false, Video = false;
  bool AggregateIncoming = false, AggregateMissed = false, AggregateVideo = false;
};

std::optional<std::string> whatsapp_call_db_path(std::string_view unback_path);
// In query order; empty without a call database. A call or chat database
// that cannot be read fails (common::kUnreadableData).
Result<std::vector<WhatsAppCallRecord>> read_whatsapp_call_rows(std::string_view unback_path);

struct WhatsAppCallDetail {
  std::int64_t ID = 0;
  std::string CallID;
  std::int64_t Time = 0, Duration = 0;
  bool Missed = false, Incoming = false, Video = false;
  static constexpr auto json_fields() {
    using D = WhatsAppCallDetail;
    return std::tuple{json_field("ID", &D::ID),           json_field("CallID", &D::CallID),
                      json_field("Time", &D::Time),       json_field("Duration", &D::Duration),
                      json_field("Missed", &D::Missed),   json_field("Incoming", &D::Incoming),
                      json_field("Video", &D::Video)};
  }
};

// One entry of the call list: the calls of one aggregate (or one call
// without an aggregate, keyed by minus its ID).
struct WhatsAppCall {
  std::int64_t AggregateID = 0;
  std::string JID, Name;
  bool IsGroup = false;
  std::int64_t Time = 0, Duration = 0;
  bool Missed = false, Incoming = false, Video = false;
  std::int64_t Count = 0;
  std::string AvatarDataURL;
  std::vector<WhatsAppCallDetail> Details;
  static constexpr auto json_fields() {
    using C = WhatsAppCall;
    return std::tuple{json_field("AggregateID", &C::AggregateID), json_field("JID", &C::JID),
                      json_field("Name", &C::Name),               json_field("IsGroup", &C::IsGroup),
                      json_field("Time", &C::Time),               json_field("Duration", &C::Duration),
                      json_field("Missed", &C::Missed),           json_field("Incoming", &C::Incoming),
                      json_field("Video", &C::Video),             json_field("Count", &C::Count),
                      json_field("AvatarDataURL", &C::AvatarDataURL), json_field("Details", &C::Details)};
  }
};

// JID -> display name: the chat names (cleaned), push names where a chat
// gives none. Empty without a chat database; one that cannot be read fails.
Result<std::map<std::string, std::string, std::less<>>> load_whatsapp_name_map(std::string_view unback_path);

// The call records grouped into entries, newest first (stable), with the
// avatars of the profile pictures' folder (none without one).
std::vector<WhatsAppCall> group_whatsapp_calls(const std::vector<WhatsAppCallRecord>& records,
                                               const std::map<std::string, std::string, std::less<>>& names,
                                               const ConfinedDir* pictures);

// The chat's stored name trimmed; the JID's user part when there is none.
std::string read_whatsapp_chat_info(std::string_view unback_path, std::string_view jid);

// The call list: the grouped entries with the chats' names and avatars;
// empty without a call database. A call or chat database that cannot be
// read fails.
Result<std::vector<WhatsAppCall>> read_whatsapp_calls(std::string_view unback_path);

}  // namespace tobrin::unback::whatsapp
