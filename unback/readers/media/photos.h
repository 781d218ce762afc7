// The photo library of an extracted backup: its assets (with the live-photo
// flags of motion_clips.h) and one thumbnail per asset as a data URL. Only
// reads; each call opens its own database connection and files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::unback::media {

struct Photo {
  std::int64_t ID = 0;
  std::string Filename;
  std::string OriginalName;  // "" from the older library schema
  std::string Directory;     // below the media root, "/" separated
  std::int64_t Date = 0;     // Unix seconds
  std::int64_t Width = 0;
  std::int64_t Height = 0;
  std::int64_t Size = 0;  // 0 from the older library schema
  double Duration = 0;
  std::int64_t Kind = 0;  // 0 photo, 1 video, others passed through
  bool IsLive = false;
  bool LivePlayable = false;
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &Photo::ID),
                      json_field("Filename", &Photo::Filename),
                      json_field("OriginalName", &Photo::OriginalName),
                      json_field("Directory", &Photo::Directory),
                      json_field("Date", &Photo::Date),
                      json_field("Width", &Photo::Width),
                      json_field("Height", &Photo::Height),
                      json_field("Size", &Photo::Size),
                      json_field("Duration", &Photo::Duration),
                      json_field("Kind", &Photo::Kind),
                      json_field("IsLive", &Photo::IsLive),
                      json_field("LivePlayable", &Photo::LivePlayable)};
  }
};

// A record as the viewer sends it back: missing or null fields stay empty;
// a field of another JSON type is an error.
Result<Photo> photo_from_json(const nlohmann::json& record);

// Thumbnails and pictures above this size are not sent to the viewer.
inline constexpr std::uint64_t kMaxThumbnailBytes = 32ull << 20;

// The query of the newer library schema (its ten values in Photo's order,
// without the live flags); the older schema's has the first eight.
std::string_view photos_primary_query();

// Every asset in the order of the query; [] without a library. Rows that do
// not convert are skipped; a step error keeps the rows read so far (logged).
Result<std::vector<Photo>> read_photos(const std::string& unback_path);

// Below, files are reached beneath the media folder `media` (opened beneath
// the tree) and named by their paths below it.

// The thumbnail folder of an asset below the media folder (not checked to
// exist); nullopt for a path that the lexical rule refuses.
std::optional<std::string> photo_thumbnail_folder(std::string_view directory, std::string_view filename);
// The largest JPEG directly in `folder` (".JPG" names, then ".jpg", each in
// byte order; the first of equal sizes wins); nullopt without one.
std::optional<Bytes> find_photo_thumbnail(const ConfinedDir& media, const std::string& folder);
// find_photo_thumbnail as a JPEG data URL; "" for no bytes.
std::string thumbnail_data_url(const ConfinedDir& media, const std::string& folder);
// "gif", "jpg" or "png" for a name ending in ".gif", ".jpg"/".jpeg" or
// ".png" (any case); "" for any other.
std::string_view image_file_ext(std::string_view path);
// A ".gif", ".jpg"/".jpeg" or ".png" file (by its extension, any case) as a
// data URL; "" for other extensions, unreadable files or files over 32 MiB.
std::string image_file_data_url(const ConfinedDir& media, const std::string& path);

// The thumbnail, else the asset file itself, as a data URL; "" when neither
// can be shown. Never fails.
std::string read_photo_thumbnail_url(const std::string& unback_path, const std::string& directory,
                                     const std::string& filename);

}  // namespace tobrin::unback::media
