// Whole-file reads; writes are base/file_util.h's write_file_atomic.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace tobrin::app::core {

// The whole file, or an error naming the path.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace tobrin::app::core
