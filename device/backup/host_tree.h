// The host folder under which every path the device names is resolved, and
// the file operations of the device-link requests on it.
//
// Confinement: a device path is always taken relative to the root (a leading
// "/" does not replace it); "." and empty elements are dropped, ".." removes
// its parent and is refused past the root, and a NUL byte is refused. The
// elements are then opened beneath the root as a confined folder that
// follows no link at all (base/confined_dir.h, Links::kNone): the device's
// folder holds none of ours, so no operation passes through a link; one in
// the way is refused (kErrLeadsOutside). A link as the last element is acted
// on itself (listed, moved, removed, copied as a link), never opened. The
// root itself is ours and may be reached through links.
//
// Every failure is kind kIo (kMalformed for a refused path, kNotFound for a
// link in the way) and keeps the system's error number in the chain
// (base/sys_call.h). Blocking, no state besides the root; usable from one
// thread at a time per operation.
#pragma once

#include <sys/stat.h>
#include <sys/uio.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace tobrin::device::backup {

// A device path that was refused (leaves the root or holds NUL).
extern const ErrorId kErrPathRefused;

// Deepest folder tree that copy walks.
inline constexpr int kMaxTreeDepth = 128;
// Reported when the free space cannot be read.
inline constexpr std::uint64_t kFallbackFreeSpace = 1073741824;

// A resolved device path: its elements below the root (none: the root itself).
struct HostPath {
  std::vector<std::string> parts;
  bool is_root() const { return parts.empty(); }
};

enum class Create { kNo, kYes };

using HostEntry = ConfinedEntry;

class FolderCache;

class HostTree {
 public:
  explicit HostTree(std::filesystem::path root) : root_(std::move(root)) {}
  const std::filesystem::path& root() const { return root_; }

  Result<HostPath> resolve(std::string_view device_path) const;
  // The path as the host names it (for errors and the debug log).
  std::string display(const HostPath& p) const;

  // The folder at `p`; with kYes it is created with its missing parents (0755).
  Result<UniqueFd> open_dir(const HostPath& p, Create create) const;
  // The folder that holds p's last element, and that element's name. The root
  // itself has no parent here (refused).
  Result<std::pair<UniqueFd, std::string>> open_parent(const HostPath& p, Create create) const;
  // The last element is tested without following a link.
  bool exists(const HostPath& p) const;
  // Its folder through `folders` when given (made with Create::kNo).
  Result<UniqueFd> open_read(const HostPath& p, FolderCache* folders = nullptr) const;
  // Creates the destination's parent (0755) and renames.
  Result<void> rename(const HostPath& from, const HostPath& to) const;
  // Removes the path and everything below it; a missing path is no error.
  Result<void> remove_all(const HostPath& p) const;
  // Copies a file, link or folder tree (links are copied as links); every
  // file lands under a temporary name first and is renamed into place.
  Result<void> copy_tree(const HostPath& from, const HostPath& to) const;
  // Entries of a folder in name order, with their attributes (links not followed).
  Result<std::vector<HostEntry>> list(const HostPath& p) const;
  // Bytes available to this user on the root's volume; kFallbackFreeSpace when unknown.
  std::uint64_t free_space() const;

 private:
  Result<ConfinedDir> root_dir(Create create) const;
  Result<void> not_root(const HostPath& p) const;

  std::filesystem::path root_;
};

// Folders opened (and, for a transfer into the tree, created) during one
// transfer, by their elements below the root, so a run of files in the same
// folders walks each path once. The descriptors were reached without
// following links and stay valid while the transfer runs; keep a cache no
// longer than one request.
class FolderCache {
 public:
  static constexpr std::size_t kMaxFolders = 512;
  explicit FolderCache(Create create = Create::kYes) : create_(create) {}
  // The folder holding p's last element, open for as long as it is held, and
  // that element's name.
  Result<std::pair<std::shared_ptr<const UniqueFd>, std::string>> open_parent(const HostTree& tree, const HostPath& p);

 private:
  Create create_;
  std::map<std::vector<std::string>, std::shared_ptr<const UniqueFd>> folders_;
};

// Writes every byte to an open file; errors name `shown` and keep the error number.
Result<void> write_fd(int fd, ByteView data, std::string_view shown);

// A file being received into a new file: under the target's name when that
// name is free, else under a temporary name beside it that commit() renames
// over the target. A name hard-linked to an earlier file therefore never
// changes that file. Without commit() the new file is removed and an old
// target stays.
class PendingFile {
 public:
  static Result<PendingFile> create(const HostTree& tree, const HostPath& target, FolderCache* cache = nullptr);
  PendingFile(PendingFile&&) = default;
  PendingFile& operator=(PendingFile&&) = default;
  ~PendingFile();

  Result<void> write(ByteView data);
  // The pieces in order; they are advanced in place.
  Result<void> write(std::span<iovec> pieces);
  Result<void> commit();
  const std::string& display() const { return display_; }

 private:
  PendingFile() = default;
  void abandon();

  std::shared_ptr<const UniqueFd> dir_;
  UniqueFd file_;
  std::string name_;
  std::string temp_;  // empty: the file was made under name_
  std::string display_;
  std::string write_what_;
};

}  // namespace tobrin::device::backup
