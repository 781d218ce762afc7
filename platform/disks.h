// Mounted volumes and their free space, from /proc/self/mountinfo and
// statvfs. DiskLayer is the injectable seam: tests give their own mounts and
// free-space figures; the program uses system_disks().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace tobrin::platform {

struct MountEntry {
  std::string mount_point;  // unescaped ("\040" -> " ")
  std::string fs_type;      // "ext4", "vfat", "fuse.sshfs", ...
  std::string source;       // "/dev/sdb1", "tmpfs", ...
  bool read_only = false;   // "ro" in the mount's or the superblock's options
};

// Parses the text of /proc/<pid>/mountinfo. Fails with kMalformed and the line
// number on a line without the fields the format requires.
Result<std::vector<MountEntry>> parse_mountinfo(std::string_view text);

// Kernel and memory file systems that hold no user data (proc, sysfs, tmpfs,
// cgroup, ...).
bool is_pseudo_filesystem(std::string_view fs_type);

class DiskLayer {
 public:
  virtual ~DiskLayer() = default;
  // Every mount the system reports, in its order.
  virtual Result<std::vector<MountEntry>> mounts() = 0;
  // Bytes available to an unprivileged user on the volume holding `path`.
  virtual Result<std::uint64_t> free_bytes(const std::string& path) = 0;
};

// /proc/self/mountinfo and statvfs (f_bavail * f_frsize).
std::unique_ptr<DiskLayer> system_disks();

struct VolumeSpace {
  std::string path;
  std::uint64_t free_bytes = 0;
};

// The mounts that can hold user data (neither pseudo nor read-only), in
// listing order, each with its free space. A mount point listed twice (one
// mount over another) counts once, where it first appears. Any failed query
// fails the whole listing: no volume is skipped silently.
Result<std::vector<VolumeSpace>> writable_volumes(DiskLayer& disks);

// Where a default data folder may go: the home folder first, then the
// writable volumes mounted at or under /media, /mnt and /run/media, in listing
// order, each with its free space. The caller picks the one with the most
// free space and puts its own folder in it.
Result<std::vector<VolumeSpace>> data_folder_candidates(DiskLayer& disks, const std::string& home);

}  // namespace tobrin::platform
