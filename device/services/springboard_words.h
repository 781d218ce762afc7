// Fixed words of the springboard services service.
#pragma once

#include <string_view>

namespace tobrin::device::services::springboard {

inline constexpr std::string_view kServiceName = "com.apple.springboardservices";
inline constexpr std::string_view kCommand = "command";
inline constexpr std::string_view kGetIconPNGData = "getIconPNGData";
inline constexpr std::string_view kBundleId = "bundleId";
inline constexpr std::string_view kPngData = "pngData";

}  // namespace tobrin::device::services::springboard
