#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

Json to_json(const WeChatContact& c) {
  return Json{{"Username", c.Username}, {"DisplayName", c.DisplayName}, {"NickName", c.NickName},
              {"Remark", c.Remark},     {"Alias", c.Alias},             {"Phone", c.Phone},
              {"AddTime", c.AddTime},   {"Type", c.Type},               {"TypeExt", c.TypeExt},
              {"AvatarDataURL", c.AvatarDataURL}, {"HeadImgURL", c.HeadImgURL}};
}

Json to_json(const WeChatConversation& c) {
  return Json{{"Username", c.Username},         {"DisplayName", c.DisplayName}, {"Alias", c.Alias},
              {"LastTime", c.LastTime},         {"UnreadCount", c.UnreadCount}, {"MessageCount", c.MessageCount},
              {"AvatarDataURL", c.AvatarDataURL}, {"HeadImgURL", c.HeadImgURL}};
}

Json to_json(const WeChatMessage& m) {
  return Json{{"ID", m.ID},
              {"ServerID", m.ServerID},
              {"CreateTime", m.CreateTime},
              {"IsFromMe", m.IsFromMe},
              {"Type", m.Type},
              {"TypeLabel", m.TypeLabel},
              {"SenderUsername", m.SenderUsername},
              {"SenderName", m.SenderName},
              {"SenderAvatarDataURL", m.SenderAvatarDataURL},
              {"Content", m.Content},
              {"RawContent", m.RawContent},
              {"MediaPath", m.MediaPath},
              {"MediaDataURL", m.MediaDataURL},
              {"VoicePath", m.VoicePath},
              {"VideoPath", m.VideoPath},
              {"MotionPath", m.MotionPath},
              {"MotionPlayable", m.MotionPlayable},
              {"MessageHash", m.MessageHash}};
}

Json to_json(const WeChatAccount& a) {
  return Json{{"ID", a.ID},
              {"Name", a.Name},
              {"RelativePath", a.RelativePath},
              {"ContactCount", a.ContactCount},
              {"ConversationCount", a.ConversationCount},
              {"MessageCount", a.MessageCount},
              {"AvatarDataURL", a.AvatarDataURL}};
}

}  // namespace tobrin::unback::wechat
