// Copying a monitor record out of the data folder (ExportMonitorFile) and
// the plain file copy the console-log export shares.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace tobrin::services::monitor {

// Copies all bytes of `src` into `dst` through a temporary file beside it,
// renamed over `dst` once complete. Refuses to copy a file onto itself.
Result<void> copy_export_file(const std::filesystem::path& src, const std::filesystem::path& dst);
// dest_parent/<name of src_dir>, the same tree without the owner marker at
// its top. The first error stops the copy.
Result<void> copy_record_dir(const std::filesystem::path& src_dir, const std::filesystem::path& dest_parent);

}  // namespace tobrin::services::monitor
