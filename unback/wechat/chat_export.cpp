#include <algorithm>
#include <map>

#include "base/file_util.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/common/data_urls.h"
#include "unback/export/chat_document.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/delimited.h"
#include "unback/export/destination.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"
#include "unback/wechat/conversations.h"
#include "unback/wechat/exports.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/messages.h"
#include "unback/wechat/paths.h"
#include "unback/wechat/voice.h"

namespace tobrin::unback::wechat {
namespace {

namespace ex = export_;

constexpr std::string_view kFormats[] = {"csv", "txt", "sql", "json", "html", "excel"};

ex::VoiceMediaExporter voice_exporter(std::string cache_dir) {
  return [cache_dir = std::move(cache_dir)](ex::MediaExporter& media, const ConfinedDir& folder, const std::string& voice) {
    auto copied = export_voice_media(&media, folder, voice, cache_dir);
    return copied ? std::move(*copied) : std::string();
  };
}

// The data URLs of the HTML export written as files: each distinct URL
// once, numbered across the export.
class DataUrlFiles {
 public:
  explicit DataUrlFiles(ex::MediaExporter& media) : media_(media) {}

  Result<std::string> save(const std::string& url, std::string_view subfolder, std::string_view prefix) {
    if (url.empty()) return std::string();
    if (auto it = saved_.find(url); it != saved_.end()) return it->second;
    auto decoded = common::decode_data_url(url);
    if (!decoded) return saved_.emplace(url, std::string()).first->second;
    ++counter_;
    auto path = TRY(media_.save(subfolder, std::string(prefix) + std::to_string(counter_) + decoded->extension,
                                decoded->bytes));
    return saved_.emplace(url, std::move(path)).first->second;
  }

 private:
  ex::MediaExporter& media_;
  std::map<std::string, std::string, std::less<>> saved_;
  int counter_ = 0;
};

Result<void> export_wechat_chat_media(ex::MediaExporter& media, const ConfinedDir* account, const ex::VoiceMediaExporter& voice,
                                      std::string& peer_avatar, std::string& owner_avatar,
                                      std::vector<WeChatMessage>& messages) {
  DataUrlFiles files(media);
  peer_avatar = TRY(files.save(peer_avatar, ex::kAvatarsFolder, "peer"));
  owner_avatar = TRY(files.save(owner_avatar, ex::kAvatarsFolder, "me"));
  for (auto& m : messages) {
    m.SenderAvatarDataURL = TRY(files.save(m.SenderAvatarDataURL, ex::kAvatarsFolder, "sender"));
    m.MediaDataURL = TRY(files.save(m.MediaDataURL, ex::kMediaFolder, "media"));
    if (!m.VideoPath.empty()) m.VideoPath = ex::copy_chat_media(&media, account, {m.VideoPath});
    if (!m.VoicePath.empty()) m.VoicePath = account ? voice(media, *account, m.VoicePath) : std::string();
    if (!m.MotionPath.empty()) m.MotionPath = ex::copy_chat_media(&media, account, {m.MotionPath});
  }
  return {};
}

Result<export_::Written> export_html(export_::Destination& to, const ConfinedDir* files, const ex::VoiceMediaExporter& voice,
                                     const std::string& username, const std::string& title,
                            std::string peer_avatar, std::string owner_avatar, std::vector<WeChatMessage> messages) {
  auto path = ex::ask_save_path(to, ex::default_export_name(ex::sanitize_export_file_name(username), ".html"),
                                i18n::localize("export_wechat_messages_doc_title"),
                                i18n::localize("export_html_filter"), "*.html");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  if (auto copied = export_wechat_chat_media(media, files, voice, peer_avatar, owner_avatar, messages); !copied)
    return fail(copied.error());
  const std::string html = build_wechat_chat_html(title, username, peer_avatar, owner_avatar, messages);
  auto written = write_file_atomic(*path, html, AtomicWriteMode{0644, false});
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

Result<export_::Written> export_table(export_::Destination& to, const ConfinedDir* files, const ex::VoiceMediaExporter& voice,
                                      const std::string& username, const std::string& title,
                             const std::vector<WeChatMessage>& messages, const std::string& format) {
  auto path = ex::ask_export_path(to, ex::default_export_name(ex::sanitize_export_file_name(username), "." + format),
                                  format);
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  const auto table = ex::wechat_messages_table(files, title, messages, &media, voice);
  return ex::write_delimited_export(*path, format, table.headers, table.rows);
}

}  // namespace

Result<export_::Written> export_wechat_chat(export_::Destination& to, const std::string& unback_path, const std::string& account_id,
                                           const std::string& username, const std::string& format,
                                           std::string_view voice_cache) {
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return fail(dir.error());
  const std::string f = ascii_lower(trim_unicode_space(format));
  if (std::find(std::begin(kFormats), std::end(kFormats), f) == std::end(kFormats))
    return fail(export_::catalogue_refusal("export_format_unsupported"));
  const auto account_files = open_wechat_account_folder(unback_path, account_id);
  const ConfinedDir* files = account_files ? &*account_files : nullptr;
  auto messages = read_wechat_messages(*dir, files, username, -1, 0, f == "html");
  if (!messages) return fail(messages.error());
  WeChatMediaLocator locator(*dir, account_id);
  std::string peer_avatar = locator.avatar_data_url_for_user(username);
  std::string title = username;
  if (auto chats = read_wechat_conversations(*dir, account_id, locator)) {
    for (const auto& c : *chats) {
      if (c.Username != username) continue;
      if (!c.DisplayName.empty()) title = c.DisplayName;
      if (!c.AvatarDataURL.empty()) peer_avatar = c.AvatarDataURL;
      break;
    }
  }
  std::string owner_avatar = locator.avatar_data_url_with_fallback();
  const auto voice = voice_exporter(std::string(voice_cache));
  if (f == "csv" || f == "txt") return export_table(to, files, voice, username, title, *messages, f);
  if (f == "json" || f == "sql") {
    return ex::export_chat_archive(to, f, ex::sanitize_export_file_name(username), files,
                                   ex::wechat_to_chat_export(account_id, username, title, *messages), voice);
  }
  if (f == "excel") return write_wechat_messages_xlsx(to, *dir, files, voice, account_id, username, title, *messages);
  return export_html(to, files, voice, username, title, std::move(peer_avatar), std::move(owner_avatar), std::move(*messages));
}

}  // namespace tobrin::unback::wechat
