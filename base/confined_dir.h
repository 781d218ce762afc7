// A folder that bounds every file operation below it: a backup record, an
// extracted tree, a folder the user chose for an export. What lies below it
// came from a device or from another person, so no name and no link in it is
// trusted.
//
// Paths are relative, "/"-separated; empty and "." elements are dropped and
// the empty path is the folder itself. A path with a ".." element, a NUL byte
// or a leading "/" is refused whole (kMalformed). Resolution happens beneath
// the folder's descriptor: a link whose target stays below the folder is
// followed, one that leaves it (an absolute target, or ".." past the top) is
// refused like a missing file (kNotFound, "... leads outside ..."). The kernel
// does this (openat2 with RESOLVE_BENEATH); where it cannot, the elements are
// walked one by one without following any link, which refuses more, never less.
// A folder opened with Links::kNone refuses every link on the way, as the walk
// does.
//
// Operations on a last element (remove, rename, link, create) act on that
// entry itself, never on what a link there points to. Blocking; errors are kIo
// unless said otherwise, name the path below the folder and keep the system's
// error number (base/sys_call.h). Const operations may run from several threads.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/file_util.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace tobrin {

enum class Follow { kNo, kYes };
enum class MakeParents { kNo, kYes };
// Which links on the way below the folder are followed: those that stay below
// it, or none (a last element opened with O_PATH | O_NOFOLLOW is still the
// link itself).
enum class Links { kInside, kNone };

// The refusal of a path through a link that leaves (or, with Links::kNone,
// through any link); is_missing() holds for it too.
extern const ErrorId kErrLeadsOutside;

struct ConfinedEntry {
  std::string name;
  struct stat st {};  // of the entry itself (links not followed)
};

class ConfinedDir {
 public:
  // The folder at `root`; links on the way to the root itself are the
  // caller's and are followed. Fails kNotFound when it does not exist.
  static Result<ConfinedDir> open(const std::filesystem::path& root, Links links = Links::kInside);
  // The same, creating the root and its missing parents (0755) first.
  static Result<ConfinedDir> create(const std::filesystem::path& root, Links links = Links::kInside);

  ConfinedDir(ConfinedDir&&) = default;
  ConfinedDir& operator=(ConfinedDir&&) = default;

  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The host path of `rel` below the folder, for messages and logs only.
  std::filesystem::path shown(std::string_view rel) const;

  // open(2) of `rel` beneath the folder; O_CLOEXEC is added. With O_NOFOLLOW a
  // link as the last element fails (ELOOP) instead of being followed. With
  // O_CREAT the parent folders must exist.
  Result<UniqueFd> open_at(std::string_view rel, int flags, unsigned mode = 0666) const;
  // A folder below this one as a folder of its own, with the same links
  // rule (created with its missing parents, 0755, when asked).
  Result<ConfinedDir> sub(std::string_view rel, MakeParents make = MakeParents::kNo) const;
  // Creates `rel` and its missing parents as folders (0755); existing ones stay.
  Result<void> make_dirs(std::string_view rel) const;
  // Creates the one new folder `rel` (its parent must exist); any entry
  // already there, a link included, fails with EEXIST.
  Result<void> make_dir(std::string_view rel, unsigned mode = 0755) const;

  // The attributes of `rel`; nullopt when it is missing or leads outside.
  std::optional<struct stat> stat(std::string_view rel, Follow follow = Follow::kYes) const;
  // A regular file (a folder) reached beneath the folder.
  bool is_file(std::string_view rel) const;
  bool is_dir(std::string_view rel) const;

  // The whole file; kNotFound when missing or outside, kIo past `max_bytes`.
  Result<std::string> read_file(std::string_view rel, std::size_t max_bytes = kNoLimit) const;
  // A new file under `rel` written through a temporary beside it (see
  // AtomicFileWriter); parent folders are made (0755) when asked.
  Result<AtomicFileWriter> create_file(std::string_view rel, AtomicWriteMode mode = {},
                                       MakeParents make = MakeParents::kYes) const;
  Result<void> write_file(std::string_view rel, ByteView bytes, AtomicWriteMode mode = {}) const;

  // The entries of a folder in name order ("." and ".." left out).
  Result<std::vector<ConfinedEntry>> list(std::string_view rel = {}) const;

  // Removes the entry (a file, a link or an empty folder); a missing one is no error.
  Result<void> remove(std::string_view rel) const;
  // Removes the entry and, for a folder, everything below it, links not
  // followed; a missing one is no error. The folder itself ("") is emptied.
  Result<void> remove_all(std::string_view rel) const;
  // Renames an entry; the destination's parents are made when asked, and an
  // existing destination is replaced as rename(2) does.
  Result<void> rename(std::string_view from, std::string_view to, MakeParents make = MakeParents::kYes) const;
  // The same between two folders on one file system.
  Result<void> rename_to(std::string_view from, const ConfinedDir& dest, std::string_view to,
                         MakeParents make = MakeParents::kYes) const;
  // A new hard link at `to` (below this folder) to the regular file `from`
  // below `src`. A link at `from` that stays inside `src` is followed (the file
  // it names is linked); an existing `to` fails with EEXIST.
  Result<void> hard_link_from(const ConfinedDir& src, std::string_view from, std::string_view to,
                              MakeParents make = MakeParents::kYes) const;
  // A new symbolic link at `to` holding `target`, only when `target` is
  // relative and resolves below this folder from `to`'s place (kNotFound otherwise).
  Result<void> symlink_inside(std::string_view target, std::string_view to) const;

  // The host path of the file reached at `rel`, with every link resolved, for
  // a library that opens files by name (SQLite). Between this check and that
  // open the tree may change; open by descriptor where the library allows.
  Result<std::string> real_path(std::string_view rel) const;

  // The folder's entry `rel` for a parent operation: the folder holding its
  // last element (opened beneath, made when asked) and that element's name.
  Result<std::pair<UniqueFd, std::string>> parent_of(std::string_view rel, MakeParents make) const;

  static constexpr std::size_t kNoLimit = static_cast<std::size_t>(-1);

 private:
  ConfinedDir(UniqueFd fd, std::filesystem::path path, Links links)
      : fd_(std::move(fd)), path_(std::move(path)), links_(links) {}
  // parent_of without opening anything for a name right in this folder: the
  // descriptor is this folder's, or the one opened into `held`.
  Result<std::pair<int, std::string>> parent_fd(std::string_view rel, MakeParents make, UniqueFd& held) const;
  // Whether a link the resolution stopped at counts as one leaving.
  bool every_link_refused() const;

  UniqueFd fd_;
  std::filesystem::path path_;
  Links links_ = Links::kInside;
};

// The elements of a relative path (empty and "." dropped); refused (kMalformed)
// for "..", NUL or a leading "/". The lexical half of the rule above.
Result<std::vector<std::string>> confined_elements(std::string_view rel);

// A missing entry, or one refused because it leads outside: callers treat
// both as absent.
bool is_missing(const Error& e);

// Whether the kernel resolves beneath a descriptor here (openat2); false
// means the stricter walk is in use.
bool confined_by_kernel();
// Turns the kernel's resolution off for this process, so tests cover the walk.
void use_confined_walk_ForTesting(bool walk);

}  // namespace tobrin
