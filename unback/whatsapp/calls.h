// The call records of the WhatsApp call database, completed from the chat
// database's call messages. The call list of the viewer rests on them, and
// the message reader completes call messages with them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// In query order; empty on any failure.
std::vector<WhatsAppCallRecord> read_whatsapp_call_rows(std::string_view unback_path);

}  // namespace tobrin::unback::whatsapp
