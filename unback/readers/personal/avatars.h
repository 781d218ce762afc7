// Contact pictures: one as a data URL for the contacts view, many as bytes
// for the exports.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace tobrin::unback::personal {

// SQL condition on a row of the image database's thumbnail table: its data
// is a JPEG or PNG file, not raw pixels.
inline constexpr std::string_view kThumbnailIsPictureFile =
    "(substr(data, 1, 3) = x'FFD8FF' OR substr(data, 1, 8) = x'89504E470D0A1A0A')";

inline constexpr std::string_view kPngMediaType = "image/png";
inline constexpr std::string_view kJpegMediaType = "image/jpeg";

// PNG when there are more than 8 bytes beginning 0x89 'P'; JPEG otherwise.
std::string_view image_media_type(ByteView picture);
// "png" or "jpg", by image_media_type.
std::string_view detect_avatar_ext(ByteView picture);

// "data:<type>;base64,<bytes>", or "" without a picture; a picture
// database that cannot be read fails. The full-size picture, else the
// largest thumbnail that is a picture file.
Result<std::string> read_contact_avatar_url(const std::string& unback_path, std::int64_t person_id);

// The pictures of the listed people (repeats allowed), read with one open
// and at most one query per distinct identifier that has a picture; only
// non-empty pictures. Empty on any failure.
std::map<std::int64_t, Bytes> read_contact_avatar_image(const std::string& unback_path,
                                                        std::span<const std::int64_t> person_ids);

}  // namespace tobrin::unback::personal
