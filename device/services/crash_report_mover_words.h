// Fixed words of the crash-report mover service: opening it is the trigger,
// its four-byte answer ends the exchange.
#pragma once

#include <chrono>
#include <string_view>

namespace tobrin::device::services::crash_report_mover {

inline constexpr std::string_view kServiceName = "com.apple.crashreportmover";
inline constexpr std::string_view kAnswer = "ping";
inline constexpr std::chrono::seconds kDefaultWait{30};

}  // namespace tobrin::device::services::crash_report_mover
