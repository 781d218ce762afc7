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

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "core/api_result.h"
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
};

struct WhatsAppMessage {
  std::int64_t ID = 0;
  bool FromMe = false;
  std::string SenderJID, SenderName, Text;
  std::int64_t Time = 0, Type = 0;
  std::string Kind, MediaPath, ThumbPath, MotionPath, MediaDataURL, SystemEvent, EventSubject, EventActor;
  bool CallIncoming = false, CallMissed = false, CallVideo = false;
  std::int64_t CallDuration = 0;
};

struct WhatsAppMessagePage {
  std::vector<WhatsAppMessage> Messages;
  int NextOffset = 0;
  bool HasMore = false;
};

using Json = nlohmann::ordered_json;
Json to_json(const WhatsAppChat& c);
Json to_json(const WhatsAppMessage& m);
Json to_json(const WhatsAppMessagePage& p);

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
std::string whatsapp_audio_data_url(std::string_view unback_path, std::string_view media_path);

core::ApiResult ReadUnbackWhatsAppChats(const std::string& unback_path);  // 175
core::ApiResult ReadUnbackWhatsAppMessages(const std::string& unback_path, const std::string& chat_jid,
                                           std::int64_t limit, std::int64_t offset);  // 178
core::ApiResult ReadUnbackWhatsAppMedia(const std::string& unback_path, const std::string& media_path);  // 177
core::ApiResult ReadUnbackWhatsAppAudio(const std::string& unback_path, const std::string& media_path);  // 172

}  // namespace tobrin::unback::whatsapp
