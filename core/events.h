// Names of the events the back end sends to the front end.
#pragma once

#include <string_view>

namespace tobrin::core::events {

inline constexpr std::string_view kDeviceListenMessage = "event_DeviceListenMessage";
inline constexpr std::string_view kDeviceListenError = "event_DeviceListenError";
// The selected device's list entry (null when none), to every page, after
// each selection request and detach and when a page opens its event stream.
inline constexpr std::string_view kDeviceSelected = "event_DeviceSelected";
inline constexpr std::string_view kMessage = "event_Message";
inline constexpr std::string_view kError = "event_Error";
inline constexpr std::string_view kDriverInstall = "dirveInstall";
inline constexpr std::string_view kSystemMessage = "System_event_Message";
inline constexpr std::string_view kGpuMessage = "Gpu_event_Message";
inline constexpr std::string_view kNetworkMessage = "Network_event_Message";
inline constexpr std::string_view kScreenshotMessage = "Screenshot_event_Message";
inline constexpr std::string_view kEnergyMessage = "Energy_event_Message";
inline constexpr std::string_view kCoreProfileSessionMessage = "CoreProFileSession_event_Message";
inline constexpr std::string_view kMonitorSizeLimit = "Monitor_size_limit";
inline constexpr std::string_view kMonitorListenerFailed = "Monitor_listener_failed";
inline constexpr std::string_view kUpdateProgress = "updateProgress";
inline constexpr std::string_view kAppIconUpdate = "appIconUpdate";
inline constexpr std::string_view kBackupRate = "backupRate";
inline constexpr std::string_view kAppInstallProgress = "appInstallProgress";

}  // namespace tobrin::core::events
