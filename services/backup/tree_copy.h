// Copies out of a backup record: a whole tree into a staging folder (hard
// links where the volume allows, byte copies otherwise), single files, safe
// host names for device paths, the move of an unpacked tree into place and
// the removal of empty folders.
//
// Nothing here writes through a name that may share its file with a record:
// a copy goes to a new temporary file beside the destination and is renamed
// over it. Links in a source tree are never followed (a symbolic link is
// copied as a link). Blocking; errors keep the system's error number.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace tobrin::services::backup {

// Every file (and symbolic link) below `src` at the same place below `dst`;
// folders are made only as parents of files (0755), so empty folders of the
// source are not reproduced. Fails with kErrBackupCanceled (unwrapped) once
// ctx ends.
Result<void> link_copy_tree(const Context& ctx, const std::filesystem::path& src, const std::filesystem::path& dst);

// The staging copy of a record for the device to work in: record path +
// ".staging", holding <udid>/ linked from the record. Any earlier staging
// folder is removed first; on failure nothing of it is left.
Result<std::filesystem::path> prepare_unback_work_dir(const Context& ctx, const std::filesystem::path& record,
                                                      std::string_view udid);
// Moves the unpacked tree of the staging folder to record path + "_unback",
// replacing an earlier tree without a moment where neither exists, then
// removes the staging folder. The new tree's path, or empty when there was
// none or it could not be moved (an earlier tree then stays).
std::filesystem::path publish_unback_tree(const std::filesystem::path& work, const std::filesystem::path& record,
                                          std::string_view udid);

// dst as a hard link to src; when that cannot be, a byte copy with src's
// permission bits. Already the same file: nothing to do. A different
// existing dst is replaced, never written into.
Result<void> link_or_copy_file(const std::filesystem::path& src, const std::filesystem::path& dst);
// The bytes of src in a new file renamed over dst, with `mode` & 0777.
Result<void> copy_file_contents(const std::filesystem::path& src, const std::filesystem::path& dst, mode_t mode);

// One component made safe as a host file name: control characters and
// <>:"/\|?* (and DEL) become "_", ill-formed UTF-8 becomes U+FFFD, trailing
// spaces and dots go, and an empty result is "_".
std::string sanitize_path_component(std::string_view s);
// Each non-empty "/"-separated part sanitized; empty parts stay.
std::string sanitize_relative_path(std::string_view p);

// Removes every empty folder below root (deepest first; root itself stays).
void remove_empty_dirs(const std::filesystem::path& root);

}  // namespace tobrin::services::backup
