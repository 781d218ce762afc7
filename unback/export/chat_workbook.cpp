#include "unback/export/chat_workbook.h"

#include <span>

namespace tobrin::unback::export_ {

const SavedPicture* ChatSheetAvatars::find(std::string_view key) const {
  auto it = saved_.find(key);
  return it == saved_.end() ? nullptr : &it->second;
}

Result<const SavedPicture*> ChatSheetAvatars::add(std::string key, std::string_view stem, common::ImageWithExtension image) {
  SavedPicture pic{{}, std::move(image)};
  if (!pic.image.bytes.empty()) {
    pic.name = TRY(media_.save(kAvatarsFolder, std::string(stem) + pic.image.ext, pic.image.bytes));
  }
  return &saved_.emplace(std::move(key), std::move(pic)).first->second;
}

void add_chat_row_pictures(xlsx::XlsxSheet& sheet, std::int64_t row, const SavedPicture& avatar,
                           const common::ImageWithExtension& picture) {
  add_sheet_picture(sheet, row, kChatSheetAvatarColumn, avatar.image.bytes, avatar.image.ext);
  add_sheet_picture(sheet, row, kChatSheetMediaColumn, picture.bytes, picture.ext);
}

Result<Written> finish_chat_workbook(MediaExporter& media, const std::string& path, const xlsx::XlsxSheet& sheet) {
  TRY(media.flush());
  TRY(xlsx::write_xlsx(path, std::span<const xlsx::XlsxSheet>(&sheet, 1)));
  return Written{path};
}

}  // namespace tobrin::unback::export_
