#include "base/content_types.h"

#include <array>

#include "base/strings.h"

namespace tobrin {
namespace {

struct TypeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array kTypes{
    TypeEntry{"html", "text/html; charset=utf-8"},
    TypeEntry{"htm", "text/html; charset=utf-8"},
    TypeEntry{"css", "text/css; charset=utf-8"},
    TypeEntry{"js", "text/javascript; charset=utf-8"},
    TypeEntry{"mjs", "text/javascript; charset=utf-8"},
    TypeEntry{"json", "application/json"},
    TypeEntry{"map", "application/json"},
    TypeEntry{"txt", "text/plain; charset=utf-8"},
    TypeEntry{"log", "text/plain; charset=utf-8"},
    TypeEntry{"csv", "text/csv; charset=utf-8"},
    TypeEntry{"xml", "application/xml"},
    TypeEntry{"plist", "application/xml"},
    TypeEntry{"ics", "text/calendar; charset=utf-8"},
    TypeEntry{"vcf", "text/vcard; charset=utf-8"},
    TypeEntry{"png", "image/png"},
    TypeEntry{"jpg", "image/jpeg"},
    TypeEntry{"jpeg", "image/jpeg"},
    TypeEntry{"gif", "image/gif"},
    TypeEntry{"webp", "image/webp"},
    TypeEntry{"bmp", "image/bmp"},
    TypeEntry{"ico", "image/x-icon"},
    TypeEntry{"svg", "image/svg+xml"},
    TypeEntry{"heic", "image/heic"},
    TypeEntry{"heif", "image/heif"},
    TypeEntry{"tif", "image/tiff"},
    TypeEntry{"tiff", "image/tiff"},
    TypeEntry{"mp4", "video/mp4"},
    TypeEntry{"m4v", "video/mp4"},
    TypeEntry{"mov", "video/quicktime"},
    TypeEntry{"webm", "video/webm"},
    TypeEntry{"mp3", "audio/mpeg"},
    TypeEntry{"m4a", "audio/mp4"},
    TypeEntry{"aac", "audio/aac"},
    TypeEntry{"wav", "audio/wav"},
    TypeEntry{"ogg", "audio/ogg"},
    TypeEntry{"opus", "audio/ogg"},
    TypeEntry{"amr", "audio/amr"},
    TypeEntry{"caf", "audio/x-caf"},
    TypeEntry{"ttf", "font/ttf"},
    TypeEntry{"woff", "font/woff"},
    TypeEntry{"woff2", "font/woff2"},
    TypeEntry{"pdf", "application/pdf"},
    TypeEntry{"zip", "application/zip"},
    TypeEntry{"gz", "application/gzip"},
};

}  // namespace

std::string_view content_type_for(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string_view ext = name.substr(dot + 1);
    for (const TypeEntry& e : kTypes) {
      if (iequals(e.ext, ext)) return e.type;
    }
  }
  return "application/octet-stream";
}

}  // namespace tobrin
