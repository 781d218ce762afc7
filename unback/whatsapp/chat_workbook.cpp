#include "base/paths.h"
#include "i18n/catalogue.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/chat_workbook.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/whatsapp/chat_export.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/export_texts.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::whatsapp {
namespace {

namespace ex = export_;

const std::string kHeaderKeys[] = {"export_time",    "export_direction",      "export_type",
                                   "export_sender",  "export_avatar",         "export_avatar_picture",
                                   "export_content", "export_wechat_media",   "export_wechat_media_image"};

// The image, or none.
common::ImageWithExtension image_of(std::optional<common::ImageWithExtension> image) {
  return image ? std::move(*image) : common::ImageWithExtension{};
}

}  // namespace

Result<export_::Written> write_whatsapp_messages_xlsx(export_::Destination& to, const ChatExportInput& in) {
  auto path = ex::ask_save_path(to, in.file_stem + "_" + in.exported_at + ".xlsx",
                                i18n::localize("export_whatsapp_messages_title"), i18n::localize("export_xlsx_filter"),
                                "*.xlsx");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  const ConfinedDir* media_folder = in.messages_dir;
  const ConfinedDir* pictures = in.pictures_dir;
  auto own = decode_data_url(whatsapp_own_avatar(in.container, pictures));

  xlsx::XlsxSheet sheet;
  sheet.name = xlsx::xlsx_sheet_name(in.chat_title);
  sheet.header = ex::localize_headers(kHeaderKeys);
  sheet.header.push_back("ID");
  sheet.rows.reserve(in.messages.size());
  ex::ChatSheetAvatars avatars(media);
  for (std::size_t i = 0; i < in.messages.size(); ++i) {
    const WhatsAppMessage& m = in.messages[i];
    const std::int64_t row = static_cast<std::int64_t>(i) + 2;
    const std::string key =
        m.FromMe ? std::string(ex::ChatSheetAvatars::kOwnKey) : !m.SenderJID.empty() ? m.SenderJID : in.chat_jid;
    const ex::SavedPicture* avatar = avatars.find(key);
    if (avatar == nullptr) {
      auto added = avatars.add(key, m.FromMe ? "me" : ex::sanitize_export_file_name(jid_user_part(key)),
                               image_of(m.FromMe ? own : pictures ? whatsapp_avatar_bytes(*pictures, key) : std::nullopt));
      if (!added) return fail(added.error());
      avatar = *added;
    }

    common::ImageWithExtension picture;
    std::string media_cell;
    if (!m.MediaPath.empty() && media_folder) {
      if (auto image = read_media_file_with_ext(*media_folder, m.MediaPath)) {
        auto saved = media.save(ex::kMediaFolder, std::to_string(m.ID) + image->ext, image->bytes);
        if (!saved) return fail(saved.error());
        media_cell = std::move(*saved);
        picture = image_of(std::move(image));
      } else {
        media_cell = ex::copy_chat_media(&media, media_folder, {m.MediaPath});
        if (!m.ThumbPath.empty()) picture = image_of(read_media_file_with_ext(*media_folder, m.ThumbPath));
      }
    }
    if (!m.MotionPath.empty()) ex::append_media_line(media_cell, ex::copy_chat_media(&media, media_folder, {m.MotionPath}));
    const bool embedded = !picture.bytes.empty() && !ex::xlsx_image_format(picture.ext).empty();
    std::string text = m.Text.empty() && m.Kind != "video" && embedded ? std::string() : render_whatsapp_message_text(m);

    sheet.rows.push_back({ex::format_unix_date_time(m.Time), whatsapp_direction_label(m.FromMe),
                          whatsapp_kind_label(m.Kind), whatsapp_sender_label(m, in.chat_title), avatar->name, "",
                          std::move(text), std::move(media_cell), "", std::to_string(m.ID)});
    ex::add_chat_row_pictures(sheet, row, *avatar, picture);
  }
  return ex::finish_chat_workbook(media, *path, sheet);
}

}  // namespace tobrin::unback::whatsapp
