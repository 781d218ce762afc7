// Fixed words of the device's backup service (device-link messages, backup
// requests, the backup folder format and the sync lock), shared by the client
// and the simulated service.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tobrin::device::backup::words {

inline constexpr std::string_view kServiceName = "com.apple.mobilebackup2";

// The command session kept open while a backup waits to start: the device
// sends {Command: Marco}, the host answers {Command: Polo}.
inline constexpr std::string_view kHeartbeatServiceName = "com.apple.mobile.heartbeat";
inline constexpr std::string_view kHeartbeatCommand = "Command";
inline constexpr std::string_view kHeartbeatMarco = "Marco";
inline constexpr std::string_view kHeartbeatPolo = "Polo";

// Device-link message names.
inline constexpr std::string_view kVersionExchange = "DLMessageVersionExchange";
inline constexpr std::string_view kVersionsOk = "DLVersionsOk";
inline constexpr std::string_view kDeviceReady = "DLMessageDeviceReady";
inline constexpr std::string_view kProcessMessage = "DLMessageProcessMessage";
inline constexpr std::string_view kStatusResponse = "DLMessageStatusResponse";
inline constexpr std::string_view kDisconnect = "DLMessageDisconnect";
inline constexpr std::string_view kDownloadFiles = "DLMessageDownloadFiles";
inline constexpr std::string_view kUploadFiles = "DLMessageUploadFiles";
inline constexpr std::string_view kGetFreeDiskSpace = "DLMessageGetFreeDiskSpace";
inline constexpr std::string_view kCreateDirectory = "DLMessageCreateDirectory";
inline constexpr std::string_view kMoveItems = "DLMessageMoveItems";
inline constexpr std::string_view kMoveFiles = "DLMessageMoveFiles";
inline constexpr std::string_view kRemoveItems = "DLMessageRemoveItems";
inline constexpr std::string_view kRemoveFiles = "DLMessageRemoveFiles";
inline constexpr std::string_view kCopyItem = "DLMessageCopyItem";
inline constexpr std::string_view kContentsOfDirectory = "DLMessageContentsOfDirectory";
inline constexpr std::string_view kPurgeDiskSpace = "DLMessagePurgeDiskSpace";

// The requests that carry a progress real, and the one whose progress sits at index 2.
inline constexpr std::array<std::string_view, 6> kProgressRequests = {
    kDownloadFiles, kUploadFiles, kMoveItems, kMoveFiles, kRemoveItems, kRemoveFiles};
inline constexpr std::string_view kProgressAtIndex2 = kUploadFiles;

// The versions the host speaks; the reply to the version exchange carries the last.
inline constexpr std::array<double, 2> kSupportedLinkVersions = {2.0, 2.1};
// What the device announces first: [DLMessageVersionExchange, 300, 0].
inline constexpr std::int64_t kDeviceMajorVersion = 300;
inline constexpr std::int64_t kDeviceMinorVersion = 0;

// Status responses.
inline constexpr std::string_view kEmptyParameterString = "___EmptyParameterString___";
inline constexpr std::string_view kOperationNotSupported = "Operation not supported";
inline constexpr std::string_view kMultiStatus = "Multi status";
inline constexpr std::uint64_t kStatusOk = 0;
inline constexpr std::uint64_t kStatusNotSupported = static_cast<std::uint64_t>(-1);  // -1
// A request the host could not carry out (a removal that failed).
inline constexpr std::uint64_t kStatusFailed = static_cast<std::uint64_t>(-1);
inline constexpr std::uint64_t kStatusMultiStatus = static_cast<std::uint64_t>(-13);  // -13
inline constexpr std::int64_t kFileErrorCode = -6;

// Final message and hello reply.
inline constexpr std::string_view kErrorCode = "ErrorCode";
inline constexpr std::string_view kErrorDescription = "ErrorDescription";
inline constexpr std::string_view kContent = "Content";
inline constexpr std::string_view kProtocolVersion = "ProtocolVersion";
// A partial backup may end with this code and still count as done.
inline constexpr std::int64_t kPartialBackupDone = 205;

// Failure entries of a download and the directory listing.
inline constexpr std::string_view kFileErrorString = "DLFileErrorString";
inline constexpr std::string_view kFileErrorCodeKey = "DLFileErrorCode";
inline constexpr std::string_view kFileType = "DLFileType";
inline constexpr std::string_view kFileSize = "DLFileSize";
inline constexpr std::string_view kFileModificationDate = "DLFileModificationDate";
inline constexpr std::string_view kFileTypeDirectory = "DLFileTypeDirectory";
inline constexpr std::string_view kFileTypeRegular = "DLFileTypeRegular";
inline constexpr std::string_view kFileTypeSymbolicLink = "DLFileTypeSymbolicLink";

// File transfer records.
inline constexpr std::uint8_t kChunkFileData = 12;
inline constexpr std::uint8_t kChunkSuccess = 0;
inline constexpr std::uint8_t kChunkLocalError = 6;
inline constexpr std::uint8_t kChunkRemoteError = 11;
inline constexpr std::size_t kChunkHeaderSize = 5;
inline constexpr std::size_t kSendChunkData = 1048576;
// Longest name record the host takes.
inline constexpr std::size_t kMaxNameRecord = 4096;

// Backup requests.
inline constexpr std::string_view kMessageName = "MessageName";
inline constexpr std::string_view kTargetIdentifier = "TargetIdentifier";
inline constexpr std::string_view kSourceIdentifier = "SourceIdentifier";
inline constexpr std::string_view kOptions = "Options";
inline constexpr std::string_view kPassword = "Password";
inline constexpr std::string_view kOldPassword = "OldPassword";
inline constexpr std::string_view kNewPassword = "NewPassword";
inline constexpr std::string_view kSupportedProtocolVersions = "SupportedProtocolVersions";
// Never sent (no caller passes an extra value); the device's word for it.
inline constexpr std::string_view kExtra = "Extra";
inline constexpr std::string_view kHello = "Hello";
inline constexpr std::string_view kBackup = "Backup";
inline constexpr std::string_view kRestore = "Restore";
inline constexpr std::string_view kInfo = "Info";
inline constexpr std::string_view kList = "List";
inline constexpr std::string_view kUnback = "Unback";
inline constexpr std::string_view kChangePassword = "ChangePassword";

// Restore options, by the flag that drives them.
inline constexpr std::string_view kRestoreShouldReboot = "RestoreShouldReboot";          // option 1
inline constexpr std::string_view kRestorePreserveSettings = "RestorePreserveSettings";  // option 2
inline constexpr std::string_view kRestoreDontCopyBackup = "RestoreDontCopyBackup";      // option 3
inline constexpr std::string_view kRestoreSystemFiles = "RestoreSystemFiles";            // option 4
inline constexpr std::string_view kRemoveItemsNotRestored = "RemoveItemsNotRestored";    // option 5

// The backup folder format.
inline constexpr std::string_view kInfoPlist = "Info.plist";
inline constexpr std::string_view kStatusPlist = "Status.plist";
inline constexpr std::string_view kManifestPlist = "Manifest.plist";
inline constexpr std::string_view kManifestDb = "Manifest.db";
inline constexpr std::array<std::string_view, 4> kAlwaysAcceptedNames = {kInfoPlist, kStatusPlist, kManifestPlist,
                                                                        kManifestDb};
inline constexpr std::string_view kIsEncrypted = "IsEncrypted";

namespace info {
inline constexpr std::string_view kTargetType = "Target Type";
inline constexpr std::string_view kTargetTypeDevice = "Device";
inline constexpr std::string_view kTargetIdentifier = "Target Identifier";
inline constexpr std::string_view kUniqueIdentifier = "Unique Identifier";
inline constexpr std::string_view kSerialNumber = "Serial Number";
inline constexpr std::string_view kDeviceName = "Device Name";
inline constexpr std::string_view kDisplayName = "Display Name";
inline constexpr std::string_view kProductType = "Product Type";
inline constexpr std::string_view kProductVersion = "Product Version";
inline constexpr std::string_view kBuildVersion = "Build Version";
inline constexpr std::string_view kITunesVersion = "iTunes Version";
inline constexpr std::string_view kITunesVersionValue = "10.0.1";
inline constexpr std::string_view kGuid = "GUID";
inline constexpr std::string_view kLastBackupDate = "Last Backup Date";
inline constexpr std::string_view kApplications = "Applications";
inline constexpr std::string_view kApplicationSINF = "ApplicationSINF";
inline constexpr std::string_view kITunesMetadata = "iTunesMetadata";
inline constexpr std::string_view kInstalledApplications = "Installed Applications";
inline constexpr std::string_view kITunesFiles = "iTunes Files";
inline constexpr std::string_view kITunesSettings = "iTunes Settings";
// Device files copied into "iTunes Files", read from this folder.
inline constexpr std::string_view kDeviceFilePrefix = "/iTunes_Control/iTunes/";
inline constexpr std::array<std::string_view, 11> kDeviceFiles = {
    "ApertureAlbumPrefs", "IC-Info.sidb",     "IC-Info.sidv",        "PhotosFolderAlbums",
    "PhotosFolderName",   "PhotosFolderPrefs", "VoiceMemos.plist",   "iPhotoAlbumPrefs",
    "iTunesApplicationIDs", "iTunesPrefs",    "iTunesPrefs.plist"};
inline constexpr std::string_view kUserApps = "User";
}  // namespace info

namespace status {
inline constexpr std::string_view kBackupState = "BackupState";
inline constexpr std::string_view kBackupStateNew = "new";
inline constexpr std::string_view kDate = "Date";
inline constexpr std::string_view kIsFullBackup = "IsFullBackup";
inline constexpr std::string_view kVersion = "Version";
inline constexpr std::string_view kVersionValue = "3.3";
inline constexpr std::string_view kSnapshotState = "SnapshotState";
// The host's first state: "finished" would claim a finished snapshot.
inline constexpr std::string_view kSnapshotStateNew = "new";
inline constexpr std::string_view kSnapshotStateFinished = "finished";
inline constexpr std::string_view kUuid = "UUID";
}  // namespace status

// The device's sync lock.
inline constexpr std::string_view kSyncLockFile = "/com.apple.itunes.lock_sync";
inline constexpr std::string_view kSyncWillStart = "com.apple.itunes-mobdev.syncWillStart";
inline constexpr std::string_view kSyncLockRequest = "com.apple.itunes-mobdev.syncLockRequest";
inline constexpr std::string_view kSyncDidStart = "com.apple.itunes-mobdev.syncDidStart";
inline constexpr std::string_view kSyncDidFinish = "com.apple.itunes-mobdev.syncDidFinish";
inline constexpr std::uint64_t kLockFileOpenMode = 2;
inline constexpr std::uint64_t kLockExclusiveNoWait = 6;
inline constexpr std::uint64_t kUnlock = 12;
inline constexpr std::uint64_t kAfcWouldBlock = 19;
inline constexpr int kLockAttempts = 50;
inline constexpr int kLockWaitMs = 200;

// The environment variable of the backup debug log.
inline constexpr std::string_view kDebugLogEnv = "TOBRIN_BACKUP_DEBUG";

}  // namespace tobrin::device::backup::words
