// What kind of media one attachment file of an extracted tree is, and its
// content as a data URL for the viewer (HEIC stills re-encoded as PNG).
// Files are read beneath their folder (a link leaving it is not followed);
// one without a folder is judged by its name. Stateless; every failure
// gives the empty result, nothing is logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "unback/common/tree_files.h"

namespace tobrin::unback::messages {

// Neither a data URL nor a PNG is made of a larger file.
inline constexpr std::uint64_t kMaxAttachmentBytes = 5'242'880;

// "image/jpeg", "image/png", "image/gif" or "image/webp" from the first 512
// bytes, else "".
std::string sniff_file_type(const common::TreeFile& file);
// The declared type (trimmed, lower-cased), then the extension, then the
// content; "" when the file is no image the viewer shows.
std::string detect_media_type(const common::TreeFile& file, std::string_view declared_type);
// A HEIF/HEIC still by its file-type box (and no depth-map auxiliary).
bool is_heif_file(const common::TreeFile& file);
bool is_riff_wave_file(const common::TreeFile& file);
// "audio/mp4", "audio/mpeg" or "audio/wav" by declared type or extension;
// never sniffed.
std::string attachment_mime_type(const common::TreeFile& file, std::string_view declared_type);
// "image", "audio", "video" or "other".
std::string attachment_kind(const common::TreeFile& file, std::string_view declared_type);

// The primary image of a HEIC file as PNG bytes; empty on any failure or
// above the size limit. The caller has checked is_heif_file.
Bytes heic_file_to_png(const common::TreeFile& file);
std::string heic_file_to_png_data_url(const common::TreeFile& file);
// The file as it is for an image or audio type, a PNG rendition for HEIF,
// else "".
std::string attachment_data_url(const common::TreeFile& file, std::string_view declared_type);

}  // namespace tobrin::unback::messages
