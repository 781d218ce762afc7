// Backup record folders: where they go (backup root / UDID / time stamp), the
// small files of this program's own inside them (record metadata, selected
// categories, the stored selection) and the rules that read a record's type
// back. The extracted tree of a record is the record's path + "_unback".
//
// Readers never fail: a missing or damaged file gives the answers documented
// with each. Blocking file access; no state.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::services::backup {

struct RecordMeta {
  std::string Type;                     // "full", "partial" or "unknown"
  std::vector<std::string> Categories;  // omitted from the file when empty
};

struct BackupSelectionItem {
  std::string BundleId;   // a bundle id, or "sysdata:" + a category key
  std::string Container;  // the app's container; empty for a category
  friend bool operator==(const BackupSelectionItem&, const BackupSelectionItem&) = default;
};

// "full" and "partial" stay; anything else is "unknown".
std::string normalize_record_type(std::string_view type);

std::filesystem::path new_record_dir_name(const std::filesystem::path& backup_root, std::string_view udid,
                                          std::string_view stamp);
// The time-stamp name of a record started at `t` (local time).
std::string record_time_stamp(std::time_t t);

// nullopt when the file does not exist; Type "unknown" when it cannot be read
// or is not JSON.
std::optional<RecordMeta> read_record_meta(const std::filesystem::path& record);
Result<void> write_record_meta(const std::filesystem::path& record, const RecordMeta& meta);

struct CategoriesFile {
  std::vector<std::string> list;
  bool exists = false;
  bool valid = false;  // a JSON list of strings ("null" counts as an empty one)
};
CategoriesFile read_categories_file(const std::filesystem::path& record);
Result<void> write_categories_file(const std::filesystem::path& record, const std::vector<std::string>& categories);

std::string read_record_type(const std::filesystem::path& record);
std::vector<std::string> read_record_categories(const std::filesystem::path& record);

// A JSON list of {"BundleId", "Container"} (null: empty); nullopt for any
// other shape.
std::optional<std::vector<BackupSelectionItem>> selection_from_json(const nlohmann::json& j);
// The selection list stored in the record; nullopt when unreadable, not JSON
// or not a list of such objects.
std::optional<std::vector<BackupSelectionItem>> read_selection_file(const std::filesystem::path& record);
Result<void> write_selection_file(const std::filesystem::path& record, const std::vector<BackupSelectionItem>& items);
// Distinct app bundle ids of the stored selection; -1 when unknown.
int count_selected_apps(const std::filesystem::path& record);

// The name of the folder holding the record (its device's UDID), for a record
// or its extracted tree.
std::string split_record_path(const std::filesystem::path& record_or_tree);

}  // namespace tobrin::services::backup
