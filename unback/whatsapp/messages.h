// The WhatsApp chat list and messages page by page: rows read and
// normalised, kinds decided (group events, calls, media), each page in time
// order with a still image and its short clip merged into a live photo.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"
#include "base/result.h"
#include "unback/whatsapp/calls.h"
#include "unback/whatsapp/container.h"

namespace tobrin::unback::whatsapp {

struct WhatsAppChat {
  std::string JID, Name;
  bool IsGroup = false;
  std::int64_t LastTime = 0, MessageCount = 0;
  std::string LastMessage;
  std::int64_t LastMessageType = 0;
  std::string AvatarDataURL;
  static constexpr auto json_fields() {
    using C = WhatsAppChat;
    return std::tuple{json_field("JID", &C::JID),
                      json_field("Name", &C::Name),
                      json_field("IsGroup", &C::IsGroup),
                      json_field("LastTime", &C::LastTime),
                      json_field("MessageCount", &C::MessageCount),
                      json_field("LastMessage", &C::LastMessage),
                      json_field("LastMessageType", &C::LastMessageType),
                      json_field("AvatarDataURL", &C::AvatarDataURL)};
  }
};

struct WhatsAppMessage {
  std::int64_t ID = 0;
  bool FromMe = false;
  std::string SenderJID, SenderName, Text;
  std::int64_t Time = 0, Type = 0;
  std::string Kind, MediaPath, ThumbPath, MotionPath, MediaDataURL, SystemEvent, EventSubject, EventActor;
  bool CallIncoming = false, CallMissed = false, CallVideo = false;
  std::int64_t CallDuration = 0;
  static constexpr auto json_fields() {
    using M = WhatsAppMessage;
    return std::tuple{json_field("ID", &M::ID),
                      json_field("FromMe", &M::FromMe),
                      json_field("SenderJID", &M::SenderJID),
                      json_field("SenderName", &M::SenderName),
                      json_field("Text", &M::Text),
                      json_field("Time", &M::Time),
                      json_field("Type", &M::Type),
                      json_field("Kind", &M::Kind),
                      json_field("MediaPath", &M::MediaPath),
                      json_field("ThumbPath", &M::ThumbPath),
                      json_field("MotionPath", &M::MotionPath),
                      json_field("MediaDataURL", &M::MediaDataURL),
                      json_field("SystemEvent", &M::SystemEvent),
                      json_field("EventSubject", &M::EventSubject),
                      json_field("EventActor", &M::EventActor),
                      json_field("CallIncoming", &M::CallIncoming),
                      json_field("CallMissed", &M::CallMissed),
                      json_field("CallVideo", &M::CallVideo),
                      json_field("CallDuration", &M::CallDuration)};
  }
};

struct WhatsAppMessagePage {
  std::vector<WhatsAppMessage> Messages;
  int NextOffset = 0;
  bool HasMore = false;
  static constexpr auto json_fields() {
    using P = WhatsAppMessagePage;
    return std::tuple{json_field("Messages", &P::Messages), json_field("NextOffset", &P::NextOffset),
                      json_field("HasMore", &P::HasMore)};
  }
};

bool is_group_jid(std::string_view jid);
std::string whatsapp_message_kind(std::int64_t type, std::string_view text, std::string_view media_path);
bool build_whatsapp_message(WhatsAppMessage& m, std::int64_t event_kind, std::string_view event_member,
                            const PushNames& names, const WhatsAppCallRecord* call);
bool is_mov_file(std::int64_t clip_length, const WhatsAppMessage& m);
bool is_live_photo_media(std::int64_t clip_length, const WhatsAppMessage& earlier, const WhatsAppMessage& later);
std::string_view audio_mime_type(std::string_view path);

// The rows of one chat, each read into a message as it comes (nothing else
// held). open() gives an empty chat for a blank JID or a tree without
// WhatsApp data; a chat database that cannot be read fails the open or the
// read (common::kUnreadableData).
class WhatsAppChatReader {
 public:
  enum class Order {
    kOldestFirst,       // the whole chat
    kNewestFirstPaged,  // for read_whatsapp_messages's pages
  };
  static Result<WhatsAppChatReader> open(std::string_view unback_path, std::string_view chat_jid,
                                         Order order = Order::kOldestFirst);
  WhatsAppChatReader(WhatsAppChatReader&&) noexcept;
  WhatsAppChatReader& operator=(WhatsAppChatReader&&) noexcept;
  ~WhatsAppChatReader();

  // The chat's rows, counted (capped): a size to reserve.
  Result<std::size_t> size_hint() const;
  // Oldest first: every kept message, live photos merged, to `each` until it
  // returns false. The number of rows read, kept or not.
  Result<int> read(const std::function<bool(WhatsAppMessage&&)>& each);
  // Them all in one vector; `rows` (if given) gets the number of rows read.
  Result<std::vector<WhatsAppMessage>> read_all(int* rows = nullptr);

 private:
  struct State;
  explicit WhatsAppChatReader(std::unique_ptr<State> state);
  friend Result<WhatsAppMessagePage> read_whatsapp_messages(std::string_view, std::string_view, int, int);
  std::unique_ptr<State> state_;
};

// limit 0 or below reads the whole chat; a negative offset counts as 0. The
// error when the chat database cannot be read.
Result<WhatsAppMessagePage> read_whatsapp_messages(std::string_view unback_path, std::string_view chat_jid, int limit,
                                                   int offset);
// A page as the chat page asks: a limit below 1 or above the cap is the
// default page size, a negative offset counts as 0.
Result<WhatsAppMessagePage> read_whatsapp_message_page(std::string_view unback_path, std::string_view chat_jid,
                                                       std::int64_t limit, std::int64_t offset);
// Empty without WhatsApp data; the error when the chat database cannot be read.
Result<std::vector<WhatsAppChat>> read_whatsapp_chats(std::string_view unback_path);
// The picture below the message folder as a data URL, "" for none.
std::string whatsapp_media_data_url(std::string_view unback_path, std::string_view media_path);
std::string whatsapp_audio_data_url(std::string_view unback_path, std::string_view media_path);

}  // namespace tobrin::unback::whatsapp
