// What the WeChat and WhatsApp message workbooks share: the columns of the
// pictures, each sender's avatar saved once, and the finish that puts the
// media on disk before the workbook takes its name.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "unback/export/destination.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/media_exporter.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::export_ {

// The sender's avatar picture and the message's picture (0-based columns).
inline constexpr std::int64_t kChatSheetAvatarColumn = 5, kChatSheetMediaColumn = 8;

// A picture and the media file it was saved as ("" when not saved).
struct SavedPicture {
  std::string name;
  common::ImageWithExtension image;
};

// The avatars of one workbook by sender key, each saved under the avatars
// folder the first time and then shown on every row of its sender.
class ChatSheetAvatars {
 public:
  // The owner's key: no sender key starts with \x01.
  static constexpr std::string_view kOwnKey = "\x01me";

  explicit ChatSheetAvatars(MediaExporter& media) : media_(media) {}

  // Null until `key` was added.
  const SavedPicture* find(std::string_view key) const;
  // Saves `image` as `stem` + its extension when it has bytes, and keeps it
  // (saved or empty) for `key`.
  Result<const SavedPicture*> add(std::string key, std::string_view stem, common::ImageWithExtension image);

 private:
  MediaExporter& media_;
  std::map<std::string, SavedPicture, std::less<>> saved_;
};

// Anchors the row's avatar and picture in their columns.
void add_chat_row_pictures(xlsx::XlsxSheet& sheet, std::int64_t row, const SavedPicture& avatar,
                           const common::ImageWithExtension& picture);

// Flushes the media, then writes the one-sheet workbook: ok with `path`, or
// the first failure.
Result<Written> finish_chat_workbook(MediaExporter& media, const std::string& path, const xlsx::XlsxSheet& sheet);

}  // namespace tobrin::unback::export_
