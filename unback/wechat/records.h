// The WeChat records the user interface receives and the exports consume;
// the JSON keys are the field names, in field order.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace tobrin::unback::wechat {

struct WeChatContact {
  std::string Username, DisplayName, NickName, Remark, Alias, Phone;
  std::int64_t AddTime = 0, Type = 0, TypeExt = 0;
  std::string AvatarDataURL, HeadImgURL;
};

struct WeChatConversation {
  std::string Username, DisplayName, Alias;
  std::int64_t LastTime = 0, UnreadCount = 0, MessageCount = 0;
  std::string AvatarDataURL, HeadImgURL;
};

struct WeChatMessage {
  std::int64_t ID = 0, ServerID = 0, CreateTime = 0;
  bool IsFromMe = false;
  std::int64_t Type = 0;
  std::string TypeLabel, SenderUsername, SenderName, SenderAvatarDataURL, Content, RawContent, MediaPath,
      MediaDataURL, VoicePath, VideoPath, MotionPath;
  bool MotionPlayable = false;
  std::string MessageHash;
};

struct WeChatAccount {
  std::string ID, Name, RelativePath;
  std::int64_t ContactCount = 0, ConversationCount = 0, MessageCount = 0;
  std::string AvatarDataURL;
};

// nlohmann's ordered_json keeps the field order on the wire.
using Json = nlohmann::ordered_json;
Json to_json(const WeChatContact& c);
Json to_json(const WeChatConversation& c);
Json to_json(const WeChatMessage& m);
Json to_json(const WeChatAccount& a);

// A list as a JSON array ([] when empty, never null).
template <class T>
Json to_json_array(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace tobrin::unback::wechat
