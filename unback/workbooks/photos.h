// The photos workbook: one sheet of the selected photos, each with its
// thumbnail in column B, the files and live clips copied beside it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "unback/export/destination.h"
#include "unback/export/payload_media.h"

namespace tobrin::unback::workbooks {

// What the workbook needs of the photo reader. Files are read beneath the
// media folder and named by their paths below it.
struct PhotoReaders {
  export_::PayloadReaders payload;  // the live clips
  // The bytes of the largest JPEG of a thumbnail folder; nullopt without one.
  std::function<std::optional<Bytes>(const ConfinedDir& media, const std::string& folder)> find_thumbnail;
  // "png", "jpg" or "gif" for a picture file's name, "" for anything else.
  std::function<std::string(const std::string& path)> image_ext;
};

inline constexpr std::uint64_t kMaxPictureBytes = 5 * 1024 * 1024;

Result<export_::Written> build_photos_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                      std::string_view payload, const PhotoReaders& readers);

}  // namespace tobrin::unback::workbooks
