// Decompression of a downloaded gzip archive into a file.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace tobrin::services::powerlog {

// Decompresses `source` into `destination` (created or truncated, 0666 before
// the umask). Concatenated members read as one stream; a source that is not
// gzip, or ends inside a member, fails.
Result<void> gunzip_file(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tobrin::services::powerlog
