// The monitor's folders under the data folder and the sweeps that clean them.
//
// Layout (data folder = core::data_dir()):
//   <stamp>-p<pid>[-<n>]/   record directories: record file, screenshots,
//                           screenshot index; <stamp> is the local time as
//                           "YYYY-MM-DD_hh-mm-ss" (19 characters)
//   monitor-parts/p-<pid>-s-<seq>/   RecordWriter working folders
//   monitor-cache/...-p<pid>-<seq>.json   cache files of reopened records
//   console-...-p<pid>.log   console logs
// Every record directory and working folder carries an owner marker (0600):
// {"pid", "pidCreatedAtMilliSec" (omitted when 0), "recordDir" (omitted
// when empty), "createdAt"}, and "keepUntilExported": true on a record that
// stopped at the size limit, which every sweep keeps until it is exported.
//
// Owner test: a folder belongs to a live process when its marker's pid
// exists and, when both start times are known, started at the marker's
// time. An answer the system cannot give counts as alive, so a sweep never
// removes a folder it cannot judge, except by age when it has no marker.
// Sweeps never follow symbolic links, never fail as a whole (what they
// cannot remove is logged and left for the next one) and never touch the
// record folder the user has open (opened_record_path()).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::services::monitor {

inline constexpr std::chrono::seconds kStaleAge{7 * 24 * 3600};

struct RecordDirMarker {
  std::int64_t pid = 0;
  std::int64_t pid_created_at_ms = 0;
  std::string record_dir;
  std::int64_t created_at = 0;
  bool keep_until_exported = false;
};

// --- names ---

// The process id in a file or folder name: the digits after its last "-p"
// (the extension dropped first), which must end the name or be followed by
// "-". "x-p12-3" gives 12; "x-p12a", "x-p" give none.
std::optional<std::int64_t> pid_from_dir_name(std::string_view name);
std::optional<std::int64_t> pid_of_path(std::string_view path);
bool name_has_own_pid(std::string_view name);
// The first 19 characters (the whole name when shorter) are a valid stamp.
bool is_record_dir_name(std::string_view name);
std::string record_dir_stamp(std::chrono::system_clock::time_point t);
bool is_console_log_name(std::string_view name);
// Modified more than `age` ago; false when it cannot be examined.
bool older_than(const std::filesystem::path& path, std::chrono::seconds age);
// Cleaned and compared without regard to ASCII letter case.
bool same_path(std::string_view a, std::string_view b);

// --- markers ---

// This process's start time in ms, 0 when unknown.
std::int64_t own_start_time_ms();
// Creates `dir` (with parents) and writes this process's marker naming
// `record_dir` as the session's record directory.
Result<void> write_record_dir_marker(const std::filesystem::path& dir, std::string_view record_dir);
// The marker of a record directory (recordDir = `dir`), without creating it.
Result<void> write_own_record_dir_marker(const std::filesystem::path& dir, bool keep_until_exported = false);
// None when missing, unreadable, not JSON of the marker's shape, or pid 0.
std::optional<RecordDirMarker> read_record_dir_marker(const std::filesystem::path& dir);
Result<void> ensure_record_dir_marker(const std::filesystem::path& dir);
bool marker_is_ours(const RecordDirMarker& m);
bool process_alive(std::int64_t pid, std::int64_t created_at_ms);
// Sets or clears the keep mark of a record directory's marker.
Result<void> mark_record_kept(const std::filesystem::path& dir, bool keep);

// --- record directories ---

// A new record directory in the data folder, with its marker.
Result<std::string> create_record_dir();
// Creates `dir` and, for a record-directory name, gives it a marker when it
// has none. An empty `dir` is an error.
Result<void> prepare_record_dir(std::string_view dir);
bool is_owned_record_dir(const std::filesystem::path& dir);
bool should_remove_record_dir(const std::filesystem::path& dir, std::string_view keep);
// Takes a reopened record's folder over for this process when it is a
// record directory directly in the data folder that no other live process
// owns. Reports nothing.
void adopt_dropped_record_dir(std::string_view dir);

// --- the folder the user has open ---

void set_opened_record_path(std::string dir);
std::string opened_record_path();

// --- sweeps ---

void sweep_marked_dirs(const std::filesystem::path& root);
void sweep_pid_files(const std::filesystem::path& root);
void remove_own_work_dirs(const std::filesystem::path& root);
int remove_own_pid_files(const std::filesystem::path& root);
// Only the two monitor roots (monitor-parts, monitor-cache) are removed,
// and only when empty.
void remove_dir_if_empty(const std::filesystem::path& dir);
void remove_empty_roots();
// The record directories of the data folder other than `keep` and the open
// one, whose owners are gone.
void sweep_other_record_dirs(std::string_view keep);
// Deletes the data folder's console logs that no running instance needs:
// this run's earlier ones, those of ended processes, and those without a
// process id in their name older than 7 days; never `keep`. Never fails.
void prune_console_logs(std::string_view keep);
bool is_stale_console_log(const std::filesystem::path& path, std::string_view name);
// At start: dead owners' working folders, cache files and record
// directories, and unmarked ones older than 7 days; stale console logs.
void startup_monitor_cleanup();
// At exit: this process's working folders, cache files, record directories
// and console logs.
void sweep_stale_monitor_dirs();

// Tests: how processes are looked up (empty functions: the system's).
struct ProcessFacts {
  std::function<Result<bool>(std::int64_t pid)> exists;
  std::function<Result<std::int64_t>(std::int64_t pid)> start_time_ms;
};
void set_process_facts_ForTesting(std::optional<ProcessFacts> facts);

}  // namespace tobrin::services::monitor
