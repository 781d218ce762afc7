// Fixed words of the installation proxy service, shared by the client and
// the simulated service.
#pragma once

#include <array>
#include <string_view>

namespace tobrin::device::services::installation_proxy {

inline constexpr std::string_view kServiceName = "com.apple.mobile.installation_proxy";

inline constexpr std::string_view kCommand = "Command";
inline constexpr std::string_view kBrowse = "Browse";
inline constexpr std::string_view kLookup = "Lookup";
inline constexpr std::string_view kUninstall = "Uninstall";

inline constexpr std::string_view kClientOptions = "ClientOptions";
inline constexpr std::string_view kReturnAttributes = "ReturnAttributes";
inline constexpr std::string_view kApplicationType = "ApplicationType";
inline constexpr std::string_view kShowLaunchProhibitedApps = "ShowLaunchProhibitedApps";
inline constexpr std::string_view kBundleIDs = "BundleIDs";
inline constexpr std::string_view kApplicationIdentifier = "ApplicationIdentifier";

// Reply keys and values.
inline constexpr std::string_view kStatus = "Status";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kCurrentIndex = "CurrentIndex";
inline constexpr std::string_view kCurrentAmount = "CurrentAmount";
inline constexpr std::string_view kCurrentList = "CurrentList";
inline constexpr std::string_view kLookupResult = "LookupResult";
inline constexpr std::string_view kPercentComplete = "PercentComplete";
inline constexpr std::string_view kComplete = "Complete";
inline constexpr std::string_view kBrowsingApplications = "BrowsingApplications";

// The application types callers pass; the empty type asks for every type.
inline constexpr std::string_view kTypeUser = "User";
inline constexpr std::string_view kTypeSystem = "System";
inline constexpr std::string_view kTypeAny = "Any";

// App attributes (plist keys of AppRecord and of the attribute lists).
namespace attr {
inline constexpr std::string_view kBundleIdentifier = "CFBundleIdentifier";
inline constexpr std::string_view kBundleName = "CFBundleName";
inline constexpr std::string_view kBundleDisplayName = "CFBundleDisplayName";
inline constexpr std::string_view kBundleExecutable = "CFBundleExecutable";
inline constexpr std::string_view kBundleVersion = "CFBundleVersion";
inline constexpr std::string_view kBundleShortVersion = "CFBundleShortVersionString";
inline constexpr std::string_view kApplicationType = "ApplicationType";
inline constexpr std::string_view kApplicationSINF = "ApplicationSINF";
inline constexpr std::string_view kITunesMetadata = "iTunesMetadata";
inline constexpr std::string_view kContainer = "Container";
inline constexpr std::string_view kPath = "Path";
inline constexpr std::string_view kDynamicDiskUsage = "DynamicDiskUsage";
inline constexpr std::string_view kStaticDiskUsage = "StaticDiskUsage";
inline constexpr std::string_view kMinimumOSVersion = "MinimumOSVersion";
inline constexpr std::string_view kDeviceFamily = "UIDeviceFamily";
inline constexpr std::string_view kFileSharingEnabled = "UIFileSharingEnabled";
inline constexpr std::string_view kSupportedPlatforms = "CFBundleSupportedPlatforms";
inline constexpr std::string_view kEntitlements = "Entitlements";
inline constexpr std::string_view kSignerIdentity = "SignerIdentity";
inline constexpr std::string_view kAppTags = "SBAppTags";
inline constexpr std::string_view kPackageType = "CFBundlePackageType";
}  // namespace attr

// The entitlement that marks a debuggable app.
inline constexpr std::string_view kDebuggableEntitlement = "get-task-allow";

// What Browse asks for: every attribute AppRecord maps, plus the tags the
// system-apps page reads from Raw. "Path" is the thirteenth.
inline constexpr std::array<std::string_view, 21> kBrowseAttributes = {
    attr::kBundleIdentifier, attr::kBundleName,        attr::kBundleDisplayName,
    attr::kBundleExecutable, attr::kBundleVersion,     attr::kBundleShortVersion,
    attr::kApplicationType,  attr::kApplicationSINF,   attr::kITunesMetadata,
    attr::kContainer,        attr::kMinimumOSVersion,  attr::kDeviceFamily,
    attr::kPath,             attr::kFileSharingEnabled, attr::kSupportedPlatforms,
    attr::kEntitlements,     attr::kSignerIdentity,    attr::kAppTags,
    attr::kDynamicDiskUsage, attr::kStaticDiskUsage,   attr::kPackageType,
};
inline constexpr std::array<std::string_view, 2> kDiskUsageAttributes = {attr::kBundleIdentifier,
                                                                         attr::kDynamicDiskUsage};

}  // namespace tobrin::device::services::installation_proxy
