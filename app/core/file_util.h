// Whole-file writes that never leave a half-written file: the bytes go to a
// temporary file beside the target (same folder, so the rename stays on one
// file system), are flushed to disk, and the temporary is renamed over the
// target. On any failure the temporary is removed and the target is as before.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::app::core {

// `mode` is applied to a new file (the umask still applies).
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                               unsigned mode = 0666);

// The whole file, or an error naming the path.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tobrin::app::core
