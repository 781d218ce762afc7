// Opening a folder in the desktop's file manager, and starting helper
// programs without a shell.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tobrin::platform {

// Starts argv[0] (looked up on PATH) with exactly these arguments — no shell,
// so no argument is ever interpreted — and does not wait for it; the child is
// reaped on a background thread. Fails when the program cannot be started.
Result<void> spawn_detached(const std::vector<std::string>& argv);

using Spawner = std::function<Result<void>(const std::vector<std::string>& argv)>;

// Shows `path` in the file manager through `xdg-open`. Only absolute paths
// are accepted. A folder opens itself; anything else (a file, a path that does
// not exist) opens its containing folder, so no file is ever launched. Fails
// when the path is not absolute, when no folder is left to open, or when the
// spawner fails.
Result<void> reveal_in_file_manager(const std::string& path, const Spawner& spawn = spawn_detached);

}  // namespace tobrin::platform
