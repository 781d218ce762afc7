// Fixed words of the developer-mode (AMFI) service.
#pragma once

#include <cstdint>
#include <string_view>

namespace tobrin::device::services::dev_mode {

inline constexpr std::string_view kServiceName = "com.apple.amfi.lockdown";
inline constexpr std::string_view kAction = "action";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kSuccess = "success";
// Reveal the Developer Mode switch in the device's settings.
inline constexpr std::int64_t kActionReveal = 0;

}  // namespace tobrin::device::services::dev_mode
