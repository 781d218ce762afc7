// The power-log store on disk: one folder per device (named by its UDID), one
// SQLite database per archive, named "powerlog_<YYYY-MM-DD>[_<HH-MM>]_….PLSQL".
// Files enter only by install (a rename under the store lock) and leave by the
// sweep and the prune of a sync's final phase.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace tobrin::services::powerlog {

inline constexpr std::string_view kArchivePrefix = "powerlog";
inline constexpr std::string_view kDatabaseExtension = ".PLSQL";
inline constexpr std::string_view kPartSuffix = ".part";

// YYYY-MM-DD, digits only (the month and day are not range-checked).
bool is_date_text(std::string_view s);
// HH-MM: two fields of two digits; text order is time order.
bool is_time_text(std::string_view s);
// The "_"-separated fields of a name (an empty text gives one empty field).
std::vector<std::string_view> split_fields(std::string_view s);
// A date followed by anything ("2024-05-01x" gives "2024-05-01").
std::optional<std::string> leading_date(std::string_view s);

struct PowerlogFileRecord {
  std::string file_name;
  std::string file_path;
  std::string date_text;
  std::string time_text;  // empty when the name has none
  bool has_time = false;
  std::filesystem::file_time_type mod_time;

  // An untimed file beats a timed one; then the later time field, then (on
  // equal modification times) the greater name, then the later modification.
  bool preferred_over(const PowerlogFileRecord& other) const;
};

// nullopt for a directory or a name that is not a store database; an error
// when the file's information cannot be read.
Result<std::optional<PowerlogFileRecord>> parse_powerlog_file_name(const std::filesystem::path& folder,
                                                                   const std::filesystem::directory_entry& entry);

// The folder's records in name order; a listing or parse error ends it.
Result<std::vector<PowerlogFileRecord>> list_powerlog_records(const std::filesystem::path& folder);

struct PruneOptions {
  int attempts = 20;
  std::function<void()> wait_between = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
};

// Keeps one database per date. The caller holds the store lock's write side.
Result<void> prune_powerlog_files(const std::filesystem::path& folder, const PruneOptions& options = {});

// Renames a complete working file over the final path under the write side of
// the store lock; on failure the working file is removed.
Result<void> install_powerlog_file(const std::filesystem::path& working, const std::filesystem::path& final_path);

// True when the file opens read-only as SQLite and holds at least one table.
bool is_usable_powerlog_db(const std::filesystem::path& path);

// Removes the ".part" files an interrupted sync left.
void remove_leftover_part_files(const std::filesystem::path& folder);
// Removes empty and unusable ".PLSQL" files. The caller holds the write side.
void sweep_invalid_powerlog_files(const std::filesystem::path& folder);

}  // namespace tobrin::services::powerlog
