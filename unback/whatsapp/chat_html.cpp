#include <ctime>
#include <map>

#include "base/file_util.h"
#include "base/paths.h"
#include "i18n/catalogue.h"
#include "unback/common/html_text.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/whatsapp/chat_export.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/export_texts.h"

namespace tobrin::unback::whatsapp {
namespace {

namespace ex = export_;
using common::html_escape;

constexpr std::string_view kStyle =
    "html{height:100%}"
    "body{font-family:-apple-system,BlinkMacSystemFont,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;"
    "background:#efeae2;color:#111b21;margin:0;padding:0;height:100%}"
    ".wrap{max-width:900px;margin:0 auto;height:100%;display:flex;flex-direction:column;box-sizing:border-box;"
    "padding:24px 24px 0}"
    ".messages{flex:1;min-height:0;overflow-y:auto;padding-bottom:24px}"
    ".header{display:flex;align-items:center;gap:12px;margin-bottom:6px;flex:0 0 auto}"
    ".avatar{width:42px;height:42px;border-radius:50%;object-fit:cover;background:#e9fbef;display:inline-flex;"
    "align-items:center;justify-content:center;color:#25a55f;font-weight:700;flex:0 0 42px;"
    "box-shadow:0 1px 4px rgba(0,0,0,.16)}"
    ".avatar.sm{width:30px;height:30px;flex:0 0 30px;font-size:11px}"
    ".title h1{font-size:24px;line-height:1.2;margin:0}"
    ".jid{font-size:13px;color:#667781;margin-top:4px}"
    ".meta{color:#667781;font-size:13px;margin:0 0 20px;flex:0 0 auto}"
    ".msg{margin:14px 0}"
    ".msg-time{font-size:11px;color:#8696a0;margin:0 0 4px 38px}"
    ".msg.me .msg-time{text-align:right;margin:0 38px 4px 0}"
    ".msg-row{display:flex;align-items:flex-start;gap:6px}"
    ".msg.me .msg-row{flex-direction:row-reverse}"
    ".msg-main{max-width:70%;display:flex;flex-direction:column;align-items:flex-start}"
    ".msg.me .msg-main{align-items:flex-end}"
    ".sender{font-size:12px;line-height:16px;color:#667781;margin:0 0 3px 2px}"
    ".bubble{max-width:100%;padding:7px 11px;border-radius:10px;background:#fff;white-space:pre-wrap;"
    "word-break:break-word;box-shadow:0 1px .5px rgba(0,0,0,.13)}"
    ".msg.me .bubble{background:#d9fdd3}"
    ".bubble.media{padding:0;background:transparent;box-shadow:none}"
    ".thumb{display:block;max-width:260px;max-height:360px;border-radius:8px;object-fit:contain}"
    ".audio{width:240px;max-width:100%;height:38px;display:block}"
    ".poster{position:relative;display:inline-block}"
    ".poster__play{position:absolute;left:50%;top:50%;width:44px;height:44px;margin:-22px 0 0 -22px;"
    "border-radius:50%;background:rgba(0,0,0,.45)}"
    ".poster__play::after{content:\"\";position:absolute;left:17px;top:13px;border-style:solid;"
    "border-width:9px 0 9px 15px;border-color:transparent transparent transparent #fff}"
    ".poster__live{position:absolute;left:8px;top:8px;padding:1px 7px;border-radius:6px;background:rgba(0,0,0,.5);"
    "color:#fff;font-size:11px;line-height:16px;letter-spacing:.5px}"
    ".foot{display:flex;gap:6px;margin-top:4px}"
    ".msg.me .foot{flex-direction:row-reverse}"
    ".type{padding:1px 8px;font-size:11px;line-height:16px;color:#667781;background:rgba(255,255,255,.72);"
    "border:1px solid #e5e7eb;border-radius:999px}"
    ".system{display:flex;flex-direction:column;align-items:center;margin:14px 0}"
    ".system .pill{max-width:78%;padding:5px 10px;border-radius:8px;color:#667781;background:#fff;font-size:12px;"
    "line-height:1.45;text-align:center;box-shadow:0 1px .5px rgba(0,0,0,.13)}"
    ".content:empty{display:none}";

class ChatDocument {
 public:
  ChatDocument(const ChatExportInput& in, ex::MediaExporter& media) : in_(in), media_(media) {}

  std::string build() {
    html_.reserve(4096 + in_.messages.size() * 512);
    if (auto own = decode_data_url(whatsapp_own_avatar(in_.container, in_.pictures_dir))) {
      auto saved = media_.save(ex::kAvatarsFolder, "me" + own->ext, own->bytes);
      if (saved) own_avatar_ = std::move(*saved);
    }
    html_ += "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>";
    html_ += html_escape(in_.chat_title);
    html_ += "</title><style>";
    html_ += kStyle;
    html_ += "</style></head>\n<body><div class=\"wrap\"><div class=\"header\">";
    ex::render_chat_avatar(html_, avatar_ref(in_.chat_jid), in_.chat_title);
    html_ += "<div class=\"title\"><h1>";
    html_ += html_escape(in_.chat_title);
    html_ += "</h1><div class=\"jid\">";
    html_ += html_escape(in_.chat_jid);
    html_ += "</div></div></div>\n<div class=\"meta\">";
    html_ += html_escape(i18n::localize("export_whatsapp_exported_at"));
    html_ += ": ";
    html_ += html_escape(ex::format_unix_date_time_long(std::time(nullptr)));
    html_ += "\u3000";
    html_ += html_escape(i18n::localize("export_whatsapp_message_count"));
    html_ += ": ";
    html_ += std::to_string(in_.messages.size());
    html_ += "</div>\n<div class=\"messages\">\n";
    const bool group = is_group_jid(in_.chat_jid);
    for (const auto& m : in_.messages) message(m, group);
    html_ += "</div></div></body></html>\n";
    return std::move(html_);
  }

 private:
  // An image file below `folder` copied into `subfolder`; "" for anything else.
  std::string copy_image(const ConfinedDir* folder, std::string_view relative, std::string_view subfolder) {
    if (!folder || relative.empty() || !read_media_file_with_ext(*folder, relative)) return {};
    if (subfolder == ex::kMediaFolder) return ex::copy_chat_media(&media_, folder, {std::string(relative)});
    auto copied = media_.copy(subfolder, relative, *folder, relative);
    return copied ? std::move(*copied) : std::string();
  }
  std::string copy_file(const std::string& relative) { return ex::copy_chat_media(&media_, in_.messages_dir, {relative}); }

  const std::string& avatar_ref(const std::string& jid) {
    auto it = avatars_.find(jid);
    if (it == avatars_.end()) {
      const ConfinedDir* pictures = in_.pictures_dir;
      it = avatars_.emplace(jid, pictures ? copy_image(pictures, find_whatsapp_profile_picture(*pictures, jid),
                                                       ex::kAvatarsFolder)
                                          : std::string())
               .first;
    }
    return it->second;
  }

  void message(const WhatsAppMessage& m, bool group) {
    std::string text = render_whatsapp_message_text(m);
    const std::string time = html_escape(ex::format_unix_date_time(m.Time));
    if (m.Kind == "system") {
      html_ += "<div class=\"system\"><div class=\"msg-time\">";
      html_ += time;
      html_ += "</div><div class=\"pill\">";
      html_ += html_escape(text);
      html_ += "</div></div>\n";
      return;
    }
    std::string poster, video, audio, picture;
    if (m.Kind == "video") {
      if (!m.ThumbPath.empty()) poster = copy_image(in_.messages_dir, m.ThumbPath, ex::kMediaFolder);
      if (!m.MediaPath.empty()) video = copy_file(m.MediaPath);
    } else if (m.Kind == "audio" && !m.MediaPath.empty()) {
      audio = copy_file(m.MediaPath);
    } else if (!m.MediaPath.empty()) {
      picture = copy_image(in_.messages_dir, m.MediaPath, ex::kMediaFolder);
      if (m.Kind == "live" && !picture.empty() && !m.MotionPath.empty()) copy_file(m.MotionPath);
    }
    if (m.Text.empty() && (!audio.empty() || !video.empty() || !picture.empty())) text.clear();
    const bool shown_media = !picture.empty() || !video.empty() || (!poster.empty() && video.empty());

    html_ += m.FromMe ? "<div class=\"msg me\"><div class=\"msg-time\">" : "<div class=\"msg\"><div class=\"msg-time\">";
    html_ += time;
    html_ += "</div><div class=\"msg-row\">";
    std::string own_name;
    const std::string* ref = &own_avatar_;
    std::string_view name;
    if (m.FromMe) {
      own_name = i18n::localize("export_whatsapp_me");
      name = own_name;
    } else {
      ref = &avatar_ref(group ? m.SenderJID : in_.chat_jid);
      name = !m.SenderName.empty() ? std::string_view(m.SenderName) : std::string_view(in_.chat_title);
    }
    if (!ref->empty()) {
      html_ += "<img class=\"avatar sm\" src=\"";
      html_ += ex::html_media_ref(*ref);
      html_ += "\" alt=\"\">";
    } else {
      html_ += "<div class=\"avatar sm\">";
      html_ += html_escape(ex::avatar_initial(name));
      html_ += "</div>";
    }
    html_ += "<div class=\"msg-main\">";
    if (!m.FromMe && group && !m.SenderName.empty()) {
      html_ += "<div class=\"sender\">";
      html_ += html_escape(m.SenderName);
      html_ += "</div>";
    }
    html_ += shown_media && text.empty() ? "<div class=\"bubble media\">" : "<div class=\"bubble\">";
    html_ += "<div class=\"content\">";
    html_ += html_escape(text);
    html_ += "</div>";
    if (!video.empty()) {
      html_ += "<div class=\"poster\"><video class=\"thumb\" controls preload=\"metadata\"";
      if (!poster.empty()) {
        html_ += " poster=\"";
        html_ += ex::html_media_ref(poster);
        html_ += '"';
      }
      html_ += " src=\"";
      html_ += ex::html_media_ref(video);
      html_ += "\"></video></div>";
    } else if (!audio.empty()) {
      html_ += "<audio class=\"audio\" controls preload=\"metadata\" src=\"";
      html_ += ex::html_media_ref(audio);
      html_ += "\"></audio>";
    } else if (!poster.empty()) {
      html_ += "<div class=\"poster\"><img class=\"thumb\" src=\"";
      html_ += ex::html_media_ref(poster);
      html_ += "\" alt=\"\"><span class=\"poster__play\"></span></div>";
    } else if (!picture.empty() && m.Kind == "live") {
      html_ += "<div class=\"poster\"><a href=\"";
      html_ += ex::html_media_ref(picture);
      html_ += "\"><img class=\"thumb\" src=\"";
      html_ += ex::html_media_ref(picture);
      html_ += "\" alt=\"\"></a><span class=\"poster__live\">LIVE</span></div>";
    } else if (!picture.empty()) {
      html_ += "<img class=\"thumb\" src=\"";
      html_ += ex::html_media_ref(picture);
      html_ += "\" alt=\"\">";
    }
    html_ += "</div><div class=\"foot\"><span class=\"type\">";
    html_ += html_escape(whatsapp_kind_label(m.Kind));
    html_ += "</span></div></div></div></div>\n";
  }

  const ChatExportInput& in_;
  ex::MediaExporter& media_;
  std::string own_avatar_;
  std::map<std::string, std::string, std::less<>> avatars_;
  std::string html_;
};

}  // namespace

std::string build_whatsapp_chat_html(const ChatExportInput& in, ex::MediaExporter& media) {
  return ChatDocument(in, media).build();
}

Result<export_::Written> export_whatsapp_html(export_::Destination& to, const ChatExportInput& in) {
  auto path = ex::ask_save_path(to, in.file_stem + "_" + in.exported_at + ".html",
                                i18n::localize("export_whatsapp_messages_doc_title"),
                                i18n::localize("export_html_filter"), "*.html");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  const std::string html = build_whatsapp_chat_html(in, media);
  auto written = write_file_atomic(*path, html, AtomicWriteMode{0644, false});
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::whatsapp
