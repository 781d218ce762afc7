// Fixed words of the system log relay service.
#pragma once

#include <cstddef>
#include <string_view>

namespace tobrin::device::services::syslog_relay {

inline constexpr std::string_view kServiceName = "com.apple.syslog_relay";
// Lines end with this byte; the relay streams without a request.
inline constexpr char kLineEnd = '\0';
inline constexpr std::size_t kBufferSize = 32768;
inline constexpr std::size_t kQueueCapacity = 64;

}  // namespace tobrin::device::services::syslog_relay
