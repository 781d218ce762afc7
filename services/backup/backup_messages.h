// Catalogue keys of the backup operations' own refusals (the stop reasons
// of a backup run and the restore checks whose keys are this program's).
#pragma once

#include <string_view>

namespace tobrin::services::backup::messages {

// A backup that stops before it started.
inline constexpr std::string_view kStartTimeout = "backup_start_timeout";
inline constexpr std::string_view kSessionNotEstablished = "backup_session_not_established";
inline constexpr std::string_view kSessionLost = "backup_session_lost";
inline constexpr std::string_view kDeviceDisconnected = "backup_device_disconnected";
// The device ended without the manifest database or a finished status list.
inline constexpr std::string_view kBackupIncomplete = "backup_device_sent_nothing";

// Restore checks.
inline constexpr std::string_view kRestorePathEmpty = "restore_record_path_empty";
inline constexpr std::string_view kRestoreStatusUnreadable = "restore_status_unreadable";
// The device's own refusal of a restore while Find My is on says the same.
inline constexpr std::string_view kRestoreFindMyOn = "MBErrorDomain_211";
inline constexpr std::string_view kRestoreIncomplete = "restore_record_incomplete";
inline constexpr std::string_view kRestoreSnapshotNotFinished = "restore_snapshot_not_finished";
inline constexpr std::string_view kRestorePartial = "restore_partial_not_supported";
inline constexpr std::string_view kRestoreTypeUnknown = "restore_record_type_unknown";
inline constexpr std::string_view kPasswordRequired = "backup_password_required";
inline constexpr std::string_view kRestoreSerialMismatch = "restore_serial_mismatch";
inline constexpr std::string_view kRestoreProductTypeMismatch = "restore_product_type_mismatch";
inline constexpr std::string_view kRestoreVersionMismatch = "restore_version_mismatch";
inline constexpr std::string_view kRestoreInterrupted = "restore_interrupted";
// When the translated version text has no "%s": text, record version, device version.
inline constexpr std::string_view kRestoreVersionFallback = "%s (backup: iOS %s, device: iOS %s)";

inline constexpr std::string_view kServiceBusy = "backup_service_busy";

// Preparing a stored record (unpack, extraction, prune).
inline constexpr std::string_view kRecordPathEmpty = "backup_record_path_empty";
inline constexpr std::string_view kRecordIncomplete = "backup_record_incomplete";
inline constexpr std::string_view kUnbackTreeMissing = "backup_unback_tree_missing";
// A full record is unpacked by its device, and none is there.
inline constexpr std::string_view kViewNeedsDevice = "backup_view_needs_device";
inline constexpr std::string_view kPasswordWrong = "backup_password_wrong";
inline constexpr std::string_view kExtractFailed = "backup_extract_failed";
inline constexpr std::string_view kPartialEmpty = "partial_backup_empty";
// A record at fault itself: its manifest list, its keybag, its manifest database.
inline constexpr std::string_view kRecordUnreadable = "backup_record_unreadable";
inline constexpr std::string_view kKeyBagDamaged = "backup_keybag_damaged";
inline constexpr std::string_view kManifestUnreadable = "backup_manifest_unreadable";

}  // namespace tobrin::services::backup::messages
