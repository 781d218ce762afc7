// What the WeChat and WhatsApp chat exports share: file-name stems from chat
// names, the avatar element of the chat documents and its initial, the
// picture format word of the workbooks and image files read below a folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "unback/common/media_sniff.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::export_ {

// Trimmed; "chat" when nothing is left; < > : / \ | ? * '"' and controls
// (U+0000-001F, U+007F-009F) become "_"; ill-formed UTF-8 U+FFFD; at most 80
// code points.
std::string sanitize_export_file_name(std::string_view name);

// The local time now as "YYYYMMDD_HHMMSS", for default file names.
std::string export_time_stamp();

// The first character of the trimmed name, upper-cased; "?" when empty.
std::string avatar_initial(std::string_view name);

// An image, video or audio reference as an attribute value: a data URL
// escaped, a relative path through the link encoder.
std::string html_media_ref(std::string_view ref);

// Appends an avatar: the image when `image` is set, else a placeholder with
// the name's initial. Both escaped.
void render_chat_avatar(std::string& html, std::string_view image, std::string_view name);

// ".jpg"/".jpeg" -> "jpg", ".png" -> "png", ".gif" -> "gif" (any case, the
// dot optional); "" for every other extension: no embedded picture.
std::string xlsx_image_format(std::string_view extension);

// Anchors a picture at the cell when its extension has a format word; its
// row then gets the picture height. Nothing for empty bytes.
inline constexpr double kPictureRowHeight = 84;
void add_sheet_picture(xlsx::XlsxSheet& sheet, std::int64_t row, std::int64_t col, const Bytes& bytes,
                       std::string_view extension);
// A media cell's next path on a line of its own ("" adds nothing).
void append_media_line(std::string& cell, std::string_view path);

// The image file below `folder` (reached beneath it), with its extension
// from the bytes; nothing for refused paths, missing, outside, empty, too
// large or non-image files.
std::optional<common::ImageWithExtension> read_image_file_with_ext(const ConfinedDir& folder, std::string_view relative);

}  // namespace tobrin::unback::export_
