// The content type of bytes by the web's rules for a resource of unknown
// type, scriptable types included (markup, PDF, PostScript and byte-order
// marks, then the image, audio/video and archive patterns, then the
// binary-data test), on at most the first 512 bytes. Pure; never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/confined_dir.h"

namespace tobrin::unback::common {

inline constexpr std::size_t kSniffLength = 512;

// "text/html; charset=utf-8", "image/png", ..., else "text/plain; charset=utf-8" for bytes
// without binary data bytes, else "application/octet-stream".
std::string_view sniff_media_type(ByteView data);
// sniff_media_type begins with "image/".
bool is_image_media_type(std::string_view type);

// The extension of an image of the sniffed type: ".jpg", ".png", ".gif",
// ".webp", ".bmp"; ".img" for anything else.
std::string_view image_extension_for_type(std::string_view media_type);
std::string_view image_extension(ByteView data);
// `name` for a file whose leading bytes are `head`: a picture of one of the
// kinds above whose name calls it another kind ("IMG_1.HEIC" holding a
// JPEG, "preview.jpeg" holding a PNG) takes the extension of its bytes; a
// name that agrees with them, or bytes of any other kind, leave it as it is.
std::string name_for_image_bytes(std::string_view name, ByteView head);

// Image bytes and their file extension (with its dot; "" without bytes).
struct ImageWithExtension {
  Bytes bytes;
  std::string ext;
};

struct ImageFile {
  Bytes bytes;
  std::string type;  // the sniffed "image/..." type
};
inline constexpr std::uint64_t kMaxImageFile = 64ull << 20;
// The image file at `relative` below `folder` (the path checked by
// relative_inside, the file reached beneath the folder); nullopt for a
// refused path, a missing, outside, empty or larger than kMaxImageFile file,
// or bytes that do not sniff as an image (sniffed before the rest is read).
std::optional<ImageFile> read_image_file(const ConfinedDir& folder, std::string_view relative);

// "data:" + type + ";base64," + the standard base64 of the bytes.
std::string data_url(std::string_view type, ByteView data);

}  // namespace tobrin::unback::common
