// Copies out of a backup record: a whole tree into a staging folder (hard
// links where the volume allows, byte copies otherwise), single files, safe
// host names for device paths, the move of an unpacked tree into place and
// the removal of empty folders.
//
// Every source and destination is a path below a ConfinedDir: nothing is
// read, written, linked or removed through a link that leaves its folder.
// Nothing here writes through a name that may share its file with a record:
// a copy goes to a new temporary file beside the destination and is renamed
// over it. A copy never makes a symbolic link: a link in a source tree that
// reaches a file inside the source gives that file, any other link is left
// out (logged). Blocking; errors keep the system's error number.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/confined_dir.h"
#include "base/context.h"
#include "base/result.h"

namespace tobrin::services::backup {

// Every file below `src` at the same place below `to` in `dst`; folders are
// made only as parents of files (0755), so empty folders of the source are
// not reproduced. Fails with kErrBackupCanceled (unwrapped) once ctx ends.
Result<void> link_copy_tree(const Context& ctx, const ConfinedDir& src, const ConfinedDir& dst, std::string_view to);

// The staging copy of a record for the device to work in: record path +
// ".staging", holding <udid>/ linked from the record. Any earlier staging
// folder is removed first; on failure nothing of it is left.
Result<std::filesystem::path> prepare_unback_work_dir(const Context& ctx, const std::filesystem::path& record,
                                                      std::string_view udid);
// Moves the unpacked tree of the staging folder `work` to record path +
// "_unback", replacing an earlier tree without a moment where neither
// exists, then removes `work`. The new tree's path, or empty when there was
// none or it could not be moved (an earlier tree then stays).
std::filesystem::path publish_unback_tree(const std::filesystem::path& work, const std::filesystem::path& record,
                                          std::string_view udid);

// `to` below `dst` as a hard link to the regular file `from` below `src`;
// when that cannot be, a byte copy with the file's permission bits. Already
// the same file: nothing to do. A different existing file at `to` is
// replaced, never written into. A missing source, or one whose link leaves
// `src`, fails as is_missing() tells. Parents of `to` are made (0755).
Result<void> link_or_copy_file(const ConfinedDir& src, std::string_view from, const ConfinedDir& dst,
                               std::string_view to);
// The bytes of the regular file `from` in a new file renamed over `to`, with
// `mode` & 0777.
Result<void> copy_file_contents(const ConfinedDir& src, std::string_view from, const ConfinedDir& dst,
                                std::string_view to, mode_t mode);

// One component made safe as a host file name: control characters and
// <>:"/\|?* (and DEL) become "_", ill-formed UTF-8 becomes U+FFFD, trailing
// spaces and dots go, and an empty result is "_".
std::string sanitize_path_component(std::string_view s);
// Each non-empty "/"-separated part sanitized; empty parts stay.
std::string sanitize_relative_path(std::string_view p);

// The host paths one extraction run hands out below a tree. The mapping
// above sends different device names to one host name ("a:b" and "a_b",
// "trail." and "trail"); a later row of the run then gets "<stem>_<n><ext>"
// (n from 2) for the first element where it meets a file of an earlier row,
// or a folder where it needs a file (or the reverse). Only this run's rows
// count: a file an earlier run left is replaced as before, so running again
// gives the same names.
class ExtractedNames {
 public:
  // Where the file of `mapped` ("/"-separated, relative) goes.
  std::string place(std::string_view mapped) const;
  // Records a path that place() gave, once its file is written.
  void taken(std::string_view placed);

 private:
  // A run may cover every row of a large manifest, so paths are kept as
  // 64-bit hashes: two that share one (about one chance in 10^10 a run)
  // cost a numbered name, never a file.
  std::unordered_map<std::uint64_t, bool> taken_;  // true for a folder
};

// Removes every empty folder below `rel` in `dir` (deepest first; `rel`
// itself stays), never below a link. What cannot be read or removed stays.
void remove_empty_dirs(const ConfinedDir& dir, std::string_view rel = {});

}  // namespace tobrin::services::backup
