// Fixed words of the diagnostics relay service.
#pragma once

#include <string_view>

namespace tobrin::device::services::diagnostics {

inline constexpr std::string_view kServiceName = "com.apple.mobile.diagnostics_relay";

inline constexpr std::string_view kRequest = "Request";
inline constexpr std::string_view kStatus = "Status";
inline constexpr std::string_view kSuccess = "Success";
inline constexpr std::string_view kFailure = "Failure";
inline constexpr std::string_view kUnknownRequest = "UnknownRequest";

// I/O registry queries: the same request, told apart by their key.
inline constexpr std::string_view kIORegistry = "IORegistry";
inline constexpr std::string_view kEntryClass = "EntryClass";
inline constexpr std::string_view kEntryName = "EntryName";

inline constexpr std::string_view kMobileGestalt = "MobileGestalt";
inline constexpr std::string_view kMobileGestaltKeys = "MobileGestaltKeys";
inline constexpr std::string_view kGestaltUnavailable = "MobileGestaltDeprecated";

// Reply containers: {"Diagnostics": {"IORegistry": {...}}} and
// {"Diagnostics": {"MobileGestalt": {...}}}.
inline constexpr std::string_view kDiagnostics = "Diagnostics";

// Actions and their options.
inline constexpr std::string_view kRestart = "Restart";
inline constexpr std::string_view kShutdown = "Shutdown";
inline constexpr std::string_view kSleep = "Sleep";
inline constexpr std::string_view kGoodbye = "Goodbye";
inline constexpr std::string_view kWaitForDisconnect = "WaitForDisconnect";
inline constexpr std::string_view kDisplayPass = "DisplayPass";
inline constexpr std::string_view kDisplayFail = "DisplayFail";

}  // namespace tobrin::device::services::diagnostics
