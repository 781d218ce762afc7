// The picture behind the home screen: the best-scored image of the
// wallpaper folders of an extracted tree, as a data URL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::apps {

struct WallpaperPick {
  std::string data_url;
  std::string source;  // relative to the tree, "/" separators
};

// Both empty when no candidate gives a picture. Never fails.
WallpaperPick find_home_screen_wallpaper(const std::string& unback_path);

int wallpaper_candidate_score(std::string_view path, std::uint64_t size);
bool is_excluded_wallpaper_path(std::string_view path);
// "" when neither the bytes nor the extension tell an image type.
std::string wallpaper_mime_type(std::string_view path, ByteView data);
// HEIC pictures are re-encoded as JPEG (quality 85); both empty on failure.
WallpaperPick load_wallpaper_data_url(const std::string& unback_path, const std::string& path);

}  // namespace tobrin::unback::apps
