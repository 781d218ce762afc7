// Fixed words of the location simulation service (below iOS 17).
#pragma once

#include <cstdint>
#include <string_view>

namespace tobrin::device::services::location_simulation {

inline constexpr std::string_view kServiceName = "com.apple.dt.simulatelocation";
inline constexpr std::uint32_t kCommandSet = 0;
inline constexpr std::uint32_t kCommandStop = 1;  // the command word alone

}  // namespace tobrin::device::services::location_simulation
