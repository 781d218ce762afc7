// Screenshot files of a monitor session: <record dir>/<unix ms>.png, or
// <unix ms>-<n>.png when that name is taken (two images in one
// millisecond), created exclusively and holding the device's bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::services::monitor {

// Writes the image and returns its file name; a failed write leaves no file.
Result<std::string> save_screenshot_file(const std::filesystem::path& dir, std::chrono::system_clock::time_point t,
                                         std::string_view image);

}  // namespace tobrin::services::monitor
