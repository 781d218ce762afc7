// Fixed words of a stored backup record that the host reads back: the
// manifest list's device facts, the app domain prefixes of the manifest
// database, and this program's own marks (extracted-tree suffix, system-data
// ids). The record's file names are the device's (device/backup/backup_words.h).
#pragma once

#include <array>
#include <string_view>

namespace tobrin::unback::format::words {

// The extracted tree of a record sits beside it under the record's path plus this.
inline constexpr std::string_view kUnbackSuffix = "_unback";

// Manifest.plist: the encryption flag and the device facts under "Lockdown".
inline constexpr std::string_view kLockdown = "Lockdown";
// Manifest.plist of an encrypted record: the keybag and the wrapped key of
// the manifest database.
inline constexpr std::string_view kBackupKeyBag = "BackupKeyBag";
inline constexpr std::string_view kManifestKey = "ManifestKey";
inline constexpr std::string_view kLockdownProductVersion = "ProductVersion";
inline constexpr std::string_view kLockdownProductType = "ProductType";
inline constexpr std::string_view kLockdownBuildVersion = "BuildVersion";
inline constexpr std::string_view kLockdownSerialNumber = "SerialNumber";
inline constexpr std::string_view kLockdownUniqueDeviceId = "UniqueDeviceID";
inline constexpr std::string_view kLockdownDeviceName = "DeviceName";

// App domains of the manifest database: an app's own container, its group
// containers, its extensions.
inline constexpr std::string_view kAppDomain = "AppDomain-";
inline constexpr std::string_view kAppGroupDomain = "AppDomainGroup-";
inline constexpr std::string_view kAppPluginDomain = "AppDomainPlugin-";
inline constexpr std::array<std::string_view, 3> kAppDomainPrefixes = {kAppDomain, kAppGroupDomain, kAppPluginDomain};
// An extension's id is its app's id, this, and a name of its own.
inline constexpr std::string_view kBundleIdSeparator = ".";
// Dropped from the end of a domain before its bundle id is read.
inline constexpr std::string_view kDomainTrailingSeparator = "/";
inline constexpr std::string_view kLibrary = "Library";

// Selection ids of system-data categories: this prefix, then the category key.
inline constexpr std::string_view kSystemDataPrefix = "sysdata:";

}  // namespace tobrin::unback::format::words
