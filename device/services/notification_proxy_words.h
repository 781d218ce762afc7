// Fixed words of the notification proxy service.
#pragma once

#include <string_view>

namespace tobrin::device::services::notification_proxy {

inline constexpr std::string_view kServiceName = "com.apple.mobile.notification_proxy";
inline constexpr std::string_view kCommand = "Command";
inline constexpr std::string_view kName = "Name";
// Host to device.
inline constexpr std::string_view kPostNotification = "PostNotification";
inline constexpr std::string_view kObserveNotification = "ObserveNotification";
inline constexpr std::string_view kShutdown = "Shutdown";
// Device to host.
inline constexpr std::string_view kRelayNotification = "RelayNotification";
inline constexpr std::string_view kProxyDeath = "ProxyDeath";

}  // namespace tobrin::device::services::notification_proxy
