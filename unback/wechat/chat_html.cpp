#include <ctime>

#include "i18n/catalogue.h"
#include "unback/common/html_text.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/naming.h"
#include "unback/wechat/contacts.h"
#include "unback/wechat/exports.h"

namespace tobrin::unback::wechat {
namespace {

namespace ex = export_;
using common::html_escape;

constexpr std::string_view kHead =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
constexpr std::string_view kStyle =
    "</title><style>"
    "body{font-family:-apple-system,BlinkMacSystemFont,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;"
    "background:#ededed;color:#191919;margin:0}"
    ".wrap{max-width:900px;margin:0 auto;padding:24px}"
    ".header{display:flex;align-items:center;gap:12px;margin-bottom:18px}"
    ".header .avatar{width:48px;height:48px;flex:0 0 48px;font-size:20px}"
    ".title h1{font-size:22px;margin:0}.sub{font-size:13px;color:#7f7f7f;margin-top:4px}"
    ".avatar{width:36px;height:36px;flex:0 0 36px;border-radius:6px;object-fit:cover;background:#d6e9d6;"
    "display:inline-flex;align-items:center;justify-content:center;color:#07a35a;font-weight:700}"
    ".msg{margin:14px 0}.time{font-size:11px;color:#999;text-align:center;margin-bottom:6px}"
    ".row{display:flex;align-items:flex-start;gap:8px}.msg.me .row{justify-content:flex-end}"
    ".main{max-width:70%;display:flex;flex-direction:column;align-items:flex-start}"
    ".msg.me .main{align-items:flex-end}"
    ".sender{font-size:12px;color:#888;margin:0 0 3px 2px}"
    ".bubble{padding:8px 11px;border-radius:6px;background:#fff;white-space:pre-wrap;word-break:break-word}"
    ".msg.me .bubble{background:#95ec69}.bubble.media{padding:0;background:transparent}"
    ".text:empty{display:none}"
    ".thumb{display:block;max-width:260px;max-height:360px;border-radius:6px}"
    ".audio{width:240px;max-width:100%;display:block}"
    ".type{font-size:11px;color:#999;margin-top:3px}"
    "</style></head>\n<body><div class=\"wrap\"><div class=\"header\">";

}  // namespace

std::string build_wechat_chat_html(std::string_view chat_title, std::string_view username,
                                   std::string_view chat_avatar, std::string_view owner_avatar,
                                   const std::vector<WeChatMessage>& messages) {
  std::string html;
  html.reserve(4096 + messages.size() * 512);
  html += kHead;
  html += html_escape(chat_title);
  html += kStyle;
  if (!chat_avatar.empty()) {
    html += "<img class=\"avatar\" src=\"";
    html += ex::html_media_ref(chat_avatar);
    html += "\" alt=\"\">";
  } else {
    html += "<div class=\"avatar\">";
    html += html_escape(ex::avatar_initial(chat_title));
    html += "</div>";
  }
  html += "<div class=\"title\"><h1>";
  html += html_escape(chat_title);
  html += "</h1><div class=\"sub\">";
  html += html_escape(username);
  html += "</div><div class=\"sub\">";
  html += html_escape(ex::format_unix_date_time_long(std::time(nullptr)));
  html += "</div><div class=\"sub\">";
  html += std::to_string(messages.size());
  html += "</div></div></div>\n<div class=\"messages\">\n";
  const bool group = is_group_user_name(username);
  const std::string owner_name = i18n::localize("export_wechat_me");
  for (const auto& m : messages) {
    const bool has_media = !m.MediaDataURL.empty() || !m.VideoPath.empty() || !m.VoicePath.empty();
    const bool hide_text = has_media && (m.Type == 3 || m.Type == 34 || m.Type == 43);
    html += "<div class=\"";
    html += m.IsFromMe ? "msg me" : "msg";
    html += "\"><div class=\"time\">";
    html += html_escape(ex::format_unix_date_time(m.CreateTime));
    html += "</div><div class=\"row\">";
    if (!m.IsFromMe) {
      std::string_view image = m.SenderAvatarDataURL;
      if (image.empty() && !group) image = chat_avatar;
      std::string_view name = m.SenderName;
      if (name.empty()) name = group ? std::string_view("?") : chat_title;
      ex::render_chat_avatar(html, image, name);
    }
    html += "<div class=\"main\">";
    if (!m.IsFromMe && !m.SenderName.empty()) {
      html += "<div class=\"sender\">";
      html += html_escape(m.SenderName);
      html += "</div>";
    } else if (!m.IsFromMe && !m.SenderUsername.empty()) {
      html += "<div class=\"sender\">";
      html += html_escape(m.SenderUsername);
      html += "</div>";
    }
    html += "<div class=\"";
    html += has_media && (hide_text || m.Content.empty()) ? "bubble media" : "bubble";
    html += "\">";
    html += "<div class=\"text\">";
    if (!hide_text) html += html_escape(m.Content);
    html += "</div>";
    if (!m.VideoPath.empty()) {
      html += "<video class=\"thumb\" controls preload=\"metadata\"";
      if (!m.MediaDataURL.empty()) {
        html += " poster=\"";
        html += ex::html_media_ref(m.MediaDataURL);
        html += '"';
      }
      html += " src=\"";
      html += ex::html_media_ref(m.VideoPath);
      html += "\"></video>";
    } else if (!m.MediaDataURL.empty()) {
      html += "<img class=\"thumb\" src=\"";
      html += ex::html_media_ref(m.MediaDataURL);
      html += "\" alt=\"\">";
    }
    if (!m.VoicePath.empty()) {
      html += "<audio class=\"audio\" controls preload=\"metadata\" src=\"";
      html += ex::html_media_ref(m.VoicePath);
      html += "\"></audio>";
    }
    html += "</div>";
    html += "<div class=\"type\">";
    html += html_escape(m.TypeLabel);
    html += "</div></div>";
    if (m.IsFromMe) ex::render_chat_avatar(html, owner_avatar, owner_name);
    html += "</div></div>\n";
  }
  html += "</div></div></body></html>\n";
  return html;
}

}  // namespace tobrin::unback::wechat
