// The backup debug log: a diagnostic log of the backup protocol client,
// switched on by the TOBRIN_BACKUP_DEBUG environment variable ("1", "true" or
// "stderr" in any letter case: standard error; any other value: a file path,
// appended to and created 0644, standard error when it cannot be opened).
// Off when the variable is unset or blank. Opened once at start-up; lines are
// written whole with one write each and their errors are ignored.
#pragma once

#include <string>
#include <string_view>

namespace tobrin::device::backup {

enum class DebugLogTarget { kOff, kStderr, kFile };

// Reads the variable and opens the log; later calls change nothing.
void open_backup_debug_log();
// The same rule for a given value (start-up and tests); replaces an earlier log.
DebugLogTarget open_backup_debug_log_from(std::string_view value);
bool backup_debug_log_on();
// One line "backup: <text>" when the log is on.
void backup_debug_logf(std::string_view text);

}  // namespace tobrin::device::backup
