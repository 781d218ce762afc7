// The WeChat records the user interface receives and the exports consume;
// the JSON keys are the field names, in field order.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "base/json_record.h"

namespace tobrin::unback::wechat {

struct WeChatContact {
  std::string Username, DisplayName, NickName, Remark, Alias, Phone;
  std::int64_t AddTime = 0, Type = 0, TypeExt = 0;
  std::string AvatarDataURL, HeadImgURL;
  static constexpr auto json_fields() {
    using C = WeChatContact;
    return std::tuple{json_field("Username", &C::Username),     json_field("DisplayName", &C::DisplayName),
                      json_field("NickName", &C::NickName),     json_field("Remark", &C::Remark),
                      json_field("Alias", &C::Alias),           json_field("Phone", &C::Phone),
                      json_field("AddTime", &C::AddTime),       json_field("Type", &C::Type),
                      json_field("TypeExt", &C::TypeExt),       json_field("AvatarDataURL", &C::AvatarDataURL),
                      json_field("HeadImgURL", &C::HeadImgURL)};
  }
};

struct WeChatConversation {
  std::string Username, DisplayName, Alias;
  std::int64_t LastTime = 0, UnreadCount = 0, MessageCount = 0;
  std::string AvatarDataURL, HeadImgURL;
  static constexpr auto json_fields() {
    using C = WeChatConversation;
    return std::tuple{json_field("Username", &C::Username),       json_field("DisplayName", &C::DisplayName),
                      json_field("Alias", &C::Alias),             json_field("LastTime", &C::LastTime),
                      json_field("UnreadCount", &C::UnreadCount), json_field("MessageCount", &C::MessageCount),
                      json_field("AvatarDataURL", &C::AvatarDataURL), json_field("HeadImgURL", &C::HeadImgURL)};
  }
};

struct WeChatMessage {
  std::int64_t ID = 0, ServerID = 0, CreateTime = 0;
  bool IsFromMe = false;
  std::int64_t Type = 0;
  std::string TypeLabel, SenderUsername, SenderName, SenderAvatarDataURL, Content, RawContent, MediaPath,
      MediaDataURL, VoicePath, VideoPath, MotionPath;
  bool MotionPlayable = false;
  std::string MessageHash;
  static constexpr auto json_fields() {
    using M = WeChatMessage;
    return std::tuple{json_field("ID", &M::ID),
                      json_field("ServerID", &M::ServerID),
                      json_field("CreateTime", &M::CreateTime),
                      json_field("IsFromMe", &M::IsFromMe),
                      json_field("Type", &M::Type),
                      json_field("TypeLabel", &M::TypeLabel),
                      json_field("SenderUsername", &M::SenderUsername),
                      json_field("SenderName", &M::SenderName),
                      json_field("SenderAvatarDataURL", &M::SenderAvatarDataURL),
                      json_field("Content", &M::Content),
                      json_field("RawContent", &M::RawContent),
                      json_field("MediaPath", &M::MediaPath),
                      json_field("MediaDataURL", &M::MediaDataURL),
                      json_field("VoicePath", &M::VoicePath),
                      json_field("VideoPath", &M::VideoPath),
                      json_field("MotionPath", &M::MotionPath),
                      json_field("MotionPlayable", &M::MotionPlayable),
                      json_field("MessageHash", &M::MessageHash)};
  }
};

struct WeChatAccount {
  std::string ID, Name, RelativePath;
  std::int64_t ContactCount = 0, ConversationCount = 0, MessageCount = 0;
  std::string AvatarDataURL;
  static constexpr auto json_fields() {
    using A = WeChatAccount;
    return std::tuple{json_field("ID", &A::ID),
                      json_field("Name", &A::Name),
                      json_field("RelativePath", &A::RelativePath),
                      json_field("ContactCount", &A::ContactCount),
                      json_field("ConversationCount", &A::ConversationCount),
                      json_field("MessageCount", &A::MessageCount),
                      json_field("AvatarDataURL", &A::AvatarDataURL)};
  }
};

}  // namespace tobrin::unback::wechat
