// Installing a downloaded package beside the running executable, and
// removing what an update left behind. A zip archive is extracted into a
// staging folder; the running executable and every file it replaces are set
// aside under their name + retired suffix (their paths go to the leftover
// list, which the next start works off); the new files move into place and
// the new executable is started. Installer packages (".exe") run through the
// Windows command interpreter, which this build does not have.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tobrin::server {

struct Installation {
  std::string executable;  // the running executable, links resolved
  std::string folder;      // the folder that holds it
};

using ProcessStarter = std::function<Result<void>(const std::string& program, const std::string& working_folder)>;

// Where the running executable is; kIo when the system cannot tell.
Result<Installation> installation_of(const Result<std::string>& executable_path);

// By the package path's extension (lower-cased): ".zip" or ".exe"; anything
// else is refused before anything changes. `unix_now` names the staging folder.
Result<void> apply_update(const std::string& package, const Installation& at, const ProcessStarter& start,
                          std::int64_t unix_now);
// The installer road: the package path and the executable path would go to
// the command interpreter as one argument vector; this build cannot start it.
Result<void> run_installer_package(const std::string& package, const std::string& executable);
// Fails only before the running executable has been swapped; from then on
// a file that cannot be replaced keeps its old version (logged) and a new
// executable that cannot be started is logged.
Result<void> apply_zip_update(const std::string& package, const Installation& at, const ProcessStarter& start,
                              std::int64_t unix_now);
// The archive's file entries below `destination`, in central-directory
// order; names cleaned with "\" as separator, those leaving the folder or
// absolute skipped. Files are written with mode 0755.
Result<std::vector<std::string>> extract_zip(const std::string& archive, const std::string& destination);

// Deletes the listed retired files (only names ending in the retired suffix;
// a missing one counts as removed), then the list once all are gone, then
// every staging folder in `folder`. True when nothing is left to do.
bool remove_listed_leftovers(const std::filesystem::path& folder);

// "\" and "/" both end a path element: the last one, trailing separators ignored.
std::string last_path_element(std::string_view path);

}  // namespace tobrin::server
