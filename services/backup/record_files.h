// The names of this program's own files beside the device's backup tree in a
// record folder, the work folder's suffix and the record folder's time-stamp
// layout.
#pragma once

#include <string_view>

namespace tobrin::services::backup::record_files {

// RecordMeta: {"Type", "Categories"}.
inline constexpr std::string_view kMetaFile = "tobrin-record.json";
// The selected system-data category keys of a partial backup (a JSON list).
inline constexpr std::string_view kCategoriesFile = "tobrin-categories.json";
// The user's selection stored at the end of a backup, a JSON list of
// {"BundleId", "Container"}; the app count and the type fallback read it.
inline constexpr std::string_view kSelectionFile = "tobrin-selection.json";
// Appended to the record folder's path while the backup runs.
inline constexpr std::string_view kWorkSuffix = ".incomplete";
// Appended to a record folder's path for the staging copy of a restore or an unpack.
inline constexpr std::string_view kStagingSuffix = ".staging";
// The folder inside the staging copy where the device's unpack leaves its tree.
inline constexpr std::string_view kUnpackedTreeFolder = "_unback_";
// strftime layout of a record folder's name (local time; sorts by time).
inline constexpr const char* kRecordNameLayout = "%Y-%m-%d_%H-%M-%S";

// RecordMeta keys and types.
inline constexpr std::string_view kType = "Type";
inline constexpr std::string_view kCategories = "Categories";
inline constexpr std::string_view kTypeFull = "full";
inline constexpr std::string_view kTypePartial = "partial";
inline constexpr std::string_view kTypeUnknown = "unknown";
// BackupSelectionItem keys.
inline constexpr std::string_view kBundleId = "BundleId";
inline constexpr std::string_view kContainer = "Container";

}  // namespace tobrin::services::backup::record_files
