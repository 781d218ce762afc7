// Fixed words of the streaming zip-conduit installation service.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

namespace tobrin::device::services::zip_conduit {

// Holds the strings, numbers and sizes of the zip-conduit exchange in one place, as compile-time
// constants without state. They follow the course of a transfer: the opening request and its
// options, the metadata entry, the zip entry names and local headers, the end mark, then the keys
// of the status messages. The strings are protocol words, so a change of case or of a trailing
// slash changes the message itself.
inline constexpr std::string_view kServiceName = "com.apple.streaming_zip_conduit";

// The request that opens the transfer.
inline constexpr std::string_view kInstallTransferredDirectory = "InstallTransferredDirectory";
inline constexpr std::string_view kInstallOptionsDictionary = "InstallOptionsDictionary";
inline constexpr std::string_view kMediaSubdir = "MediaSubdir";
inline constexpr std::string_view kUserInitiatedTransfer = "UserInitiatedTransfer";
inline constexpr std::string_view kMediaSubdirPrefix = "PublicStaging/";
// Its options.
inline constexpr std::string_view kDisableDeltaTransfer = "DisableDeltaTransfer";
inline constexpr std::string_view kInstallDeltaTypeKey = "InstallDeltaTypeKey";
inline constexpr std::string_view kIsUserInitiated = "IsUserInitiated";
inline constexpr std::string_view kPackageType = "PackageType";
inline constexpr std::string_view kPreferWifi = "PreferWifi";
inline constexpr std::string_view kDeltaTypeSparseIpaFiles = "InstallDeltaTypeSparseIPAFiles";
inline constexpr std::string_view kPackageTypeCustomer = "Customer";

// The metadata entry.
inline constexpr std::string_view kStandardDirectoryPerms = "StandardDirectoryPerms";
inline constexpr std::string_view kStandardFilePerms = "StandardFilePerms";
inline constexpr std::string_view kRecordCount = "RecordCount";
inline constexpr std::string_view kTotalUncompressedBytes = "TotalUncompressedBytes";
inline constexpr std::string_view kVersion = "Version";
// Octal: the directory type 040000 plus rwxr-xr-x, 16877 in decimal. Below 32768, so it reads the
// same as a signed 16-bit number.
inline constexpr std::int64_t kDirectoryPerms = 040755;
// 0100644 is 33188, above the signed 16-bit maximum of 32767: 33188 - 65536 = -32348.
inline constexpr std::int64_t kFilePerms = -32348;  // 0100644 read as a signed 16-bit number
inline constexpr std::int64_t kMetadataVersion = 2;

// Entry names of the stream.
inline constexpr std::string_view kMetaFolder = "META-INF/";
inline constexpr std::string_view kMetadataEntry = "META-INF/com.apple.ZipMetadata.plist";
inline constexpr std::string_view kPayloadFolder = "Payload/";
inline constexpr std::string_view kAppFolderPrefix = "Payload/";
inline constexpr std::string_view kContentPrefix = "Payload/";

// The local file header and the end of the stream.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;   // bytes 50 4B 03 04
// In the zip format this signature opens a central directory header, so it cannot be taken for
// another local header.
inline constexpr std::uint32_t kStreamTerminator = 0x02014B50;       // bytes 50 4B 01 02
inline constexpr std::uint16_t kVersionNeeded = 20;
// Packed as hour, minute and half the seconds: 23 << 11 | 47 << 5 | 15.
inline constexpr std::uint16_t kDosTime = 0xBDEF;  // 23:47:30
// Packed as years since 1980, month and day: 41 << 9 | 7 << 5 | 12.
inline constexpr std::uint16_t kDosDate = 0x52EC;  // 12 July 2021
// Signature, five 2-byte fields, three 4-byte fields and two 2-byte lengths: 4 + 10 + 12 + 4. The
// name and the extra field follow it and are not counted.
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kExtraFieldSize = 32;

// Status messages.
inline constexpr std::string_view kStatus = "Status";
inline constexpr std::string_view kComplete = "DataComplete";
inline constexpr std::string_view kProgressDict = "InstallProgressDict";
inline constexpr std::string_view kPercentComplete = "PercentComplete";
inline constexpr std::string_view kError = "Error";
inline constexpr std::string_view kErrorDescription = "ErrorDescription";
inline constexpr std::string_view kErrorOsTooLow = "DeviceOSVersionTooLow";

inline constexpr std::chrono::seconds kInactivityTimeout{180};
inline constexpr std::size_t kCopyBufferSize = 32768;

}  // namespace tobrin::device::services::zip_conduit
