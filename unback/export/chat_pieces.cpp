#include "unback/export/chat_pieces.h"

#include <unicode/uchar.h>

#include <ctime>

#include "base/strings.h"
#include "base/utf8.h"
#include "unback/common/html_text.h"
#include "unback/common/media_sniff.h"

namespace tobrin::unback::export_ {
namespace {

constexpr std::size_t kMaxStemCodePoints = 80;
constexpr std::string_view kStemFallback = "chat";

bool forbidden_in_file_names(char32_t cp) {
  switch (cp) {
    case '<': case '>': case ':': case '/': case '\\': case '|': case '?': case '*': case '"':
      return true;
    default:
      return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
  }
}

}  // namespace

std::string sanitize_export_file_name(std::string_view name) {
  name = trim_unicode_space(name);
  if (name.empty()) return std::string(kStemFallback);
  std::string out;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < kMaxStemCodePoints; ++count) {
    const char32_t cp = next_code_point(name, i);
    if (forbidden_in_file_names(cp)) {
      out += '_';
    } else {
      append_utf8(out, cp);
    }
  }
  return out;
}

std::string export_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%d_%H%M%S", &tm));
}

std::string avatar_initial(std::string_view name) {
  name = trim_unicode_space(name);
  if (name.empty()) return "?";
  std::size_t i = 0;
  const char32_t cp = next_code_point(name, i);
  std::string out;
  append_utf8(out, static_cast<char32_t>(u_toupper(static_cast<UChar32>(cp))));
  return out;
}

std::string html_media_ref(std::string_view ref) {
  return ref.starts_with("data:") ? common::html_escape(ref) : common::html_link(ref);
}

void render_chat_avatar(std::string& html, std::string_view image, std::string_view name) {
  if (!image.empty()) {
    html += "<img class=\"avatar\" src=\"";
    html += html_media_ref(image);
    html += "\" alt=\"\">";
  } else {
    html += "<div class=\"avatar\">";
    html += common::html_escape(avatar_initial(name));
    html += "</div>";
  }
}

std::string xlsx_image_format(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  const std::string ext = ascii_lower(extension);
  if (ext == "gif" || ext == "png") return ext;
  if (ext == "jpg" || ext == "jpeg") return "jpg";
  return {};
}

void add_sheet_picture(xlsx::XlsxSheet& sheet, std::int64_t row, std::int64_t col, const Bytes& bytes,
                       std::string_view extension) {
  const std::string format = xlsx_image_format(extension);
  if (bytes.empty() || format.empty()) return;
  sheet.pictures.push_back({row, col, format, bytes});
  sheet.row_heights[row] = kPictureRowHeight;
}

void append_media_line(std::string& cell, std::string_view path) {
  if (path.empty()) return;
  if (!cell.empty()) cell += '\n';
  cell += path;
}

std::optional<common::ImageWithExtension> read_image_file_with_ext(const ConfinedDir& folder, std::string_view relative) {
  // Like a step up, a name that begins with two dots is never read.
  if (relative.starts_with("..")) return std::nullopt;
  auto image = common::read_image_file(folder, relative);
  if (!image) return std::nullopt;
  std::string ext(common::image_extension_for_type(image->type));
  return common::ImageWithExtension{std::move(image->bytes), std::move(ext)};
}

}  // namespace tobrin::unback::export_
