#include "base/paths.h"
#include "i18n/catalogue.h"
#include "unback/export/chat_document.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/chat_workbook.h"
#include "unback/export/destination.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"
#include "unback/wechat/exports.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/voice.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::wechat {
namespace {

namespace ex = export_;

const std::string kHeaderKeys[] = {"export_time",    "export_direction",    "export_type",
                                   "export_sender",  "export_avatar",       "export_wechat_sender_avatar",
                                   "export_content", "export_wechat_media", "export_wechat_media_image"};

}  // namespace

Result<export_::Written> write_wechat_messages_xlsx(export_::Destination& to, const std::string& account_dir,
                                                    const ConfinedDir* files, const export_::VoiceMediaExporter& voice,
                                                    const std::string& account_id, const std::string& username,
                                           const std::string& title, const std::vector<WeChatMessage>& messages) {
  auto path = ex::ask_save_path(to, ex::default_export_name(ex::sanitize_export_file_name(title), ".xlsx"),
                                i18n::localize("export_wechat_messages_title"), i18n::localize("export_xlsx_filter"),
                                "*.xlsx");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  WeChatMediaLocator locator(account_dir, account_id);
  common::ImageWithExtension own = locator.avatar_bytes(account_id + ".pic");
  if (own.bytes.empty()) own = locator.avatar_bytes_for_user(account_id);

  xlsx::XlsxSheet sheet;
  sheet.name = xlsx::xlsx_sheet_name(title);
  sheet.header = ex::localize_headers(kHeaderKeys);
  sheet.header.push_back("LocalID");
  sheet.header.push_back("ServerID");
  sheet.rows.reserve(messages.size());
  ex::ChatSheetAvatars avatars(media);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const WeChatMessage& m = messages[i];
    const std::int64_t row = static_cast<std::int64_t>(i) + 2;
    const std::string key =
        m.IsFromMe ? std::string(ex::ChatSheetAvatars::kOwnKey) : !m.SenderUsername.empty() ? m.SenderUsername : username;
    const ex::SavedPicture* avatar = avatars.find(key);
    if (avatar == nullptr) {
      auto added = avatars.add(key, m.IsFromMe ? "me" : ex::sanitize_export_file_name(key),
                               m.IsFromMe ? own : locator.avatar_bytes_for_user(key));
      if (!added) return fail(added.error());
      avatar = *added;
    }

    common::ImageWithExtension picture;
    std::string media_cell;
    if (!m.MediaPath.empty() && files) {
      if (auto image = ex::read_image_file_with_ext(*files, m.MediaPath)) {
        auto saved = media.save(ex::kMediaFolder, std::to_string(m.ID) + image->ext, image->bytes);
        if (!saved) return fail(saved.error());
        media_cell = std::move(*saved);
        picture = {std::move(image->bytes), std::move(image->ext)};
      }
    }
    if (!m.VideoPath.empty()) {
      if (auto video = ex::copy_chat_media(&media, files, {m.VideoPath}); !video.empty()) media_cell = video;
    }
    if (!m.VoicePath.empty() && files) ex::append_media_line(media_cell, voice(media, *files, m.VoicePath));
    if (!m.MotionPath.empty()) ex::append_media_line(media_cell, ex::copy_chat_media(&media, files, {m.MotionPath}));
    const bool embedded = !picture.bytes.empty() && !ex::xlsx_image_format(picture.ext).empty();

    sheet.rows.push_back({ex::format_unix_date_time(m.CreateTime), ex::chat_direction_label(m.IsFromMe), m.TypeLabel,
                          ex::chat_sender_label(m.IsFromMe, m.SenderName, m.SenderUsername, title),
                          avatar->name, "", m.Type == 3 && embedded ? std::string() : m.Content,
                          std::move(media_cell), "", std::to_string(m.ID), std::to_string(m.ServerID)});
    ex::add_chat_row_pictures(sheet, row, *avatar, picture);
  }
  return ex::finish_chat_workbook(media, *path, sheet);
}

}  // namespace tobrin::unback::wechat
