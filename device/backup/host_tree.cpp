/*
 * Turns device paths into lists of elements below a root folder and carries out file operations on
 * them. A path goes through resolve() first, which works on text alone; the operations then reach
 * its folder through a ConfinedDir opened on the root and act on the last element by name.
 * Received files and copies are kept apart from an existing target by writing a temporary beside
 * it and renaming that over it. A PendingFile has to be created, written and then committed, since
 * destroying it earlier removes what was written. FolderCache shares open folders between the
 * files of one transfer.
 */
#include "device/backup/host_tree.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <tuple>

#include "base/file_util.h"
#include "base/strings.h"
#include "base/sys_call.h"

namespace tobrin::device::backup {

const ErrorId kErrPathRefused{"backup host: device path refused"};

namespace {

Error refused(std::string_view why, std::string_view path) {
  return Error(std::string(kErrPathRefused.name) + " (" + std::string(why) + "): " + std::string(path),
               ErrorKind::kMalformed)
      .with_id(kErrPathRefused);
}

// True only for a failure with that system error number; a successful result gives false.
bool is(const Result<int>& r, int number) { return !r && sys_error_number(r.error()) == number; }

std::string temp_name(const std::string& name) {
  // The result has at most 225 bytes: a dot, up to 200 bytes of the name, and 24 bytes of suffix.
  // That stays below the usual limit of 255 for a file name. For "abcd" it is ".abcd.tobrin-" and
  // 16 hex digits. One generator per thread needs no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[32];
  std::snprintf(buf, sizeof buf, ".tobrin-%016llx", static_cast<unsigned long long>(rng()));
  return "." + name.substr(0, 200) + buf;
}

std::string rel_of(const HostPath& p) { return join(p.parts, "/"); }
// The folder holding p's last element, below the root.
std::string parent_rel(const HostPath& p) {
  // The path must not be the root, because the size minus one would wrap around; copy_tree()
  // checks this before calling. A single element gives the empty string, which stands for the
  // root.
  return join(std::span<const std::string>(p.parts).first(p.parts.size() - 1), "/");
}

// A failure of the confined folder, under this component's name.
Error host_error(Error e) { return Error::wrap("backup host", std::move(e)); }

template <class T>
Result<T> hosted(Result<T> r) {
  if (!r) return fail(host_error(std::move(r).error()));
  return r;
}

// Renames a finished temporary over `name`; the temporary is removed on failure.
Result<void> replace_with(int dir, const std::string& temp, const std::string& name, const std::string& what) {
  // Both names lie in the same folder, and the rename swaps the entry in one step, so a reader
  // sees either the old target or the complete new one.
  auto r = sys_call(what, [&] { return ::renameat(dir, temp.c_str(), dir, name.c_str()); });
  if (!r) {
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(std::move(r).error());
  }
  return {};
}

// Copies the bytes of a file into a new temporary in `to`, then renames it
// over `to_name` with the source's permission bits.
Result<void> copy_file(const ConfinedDir& from, const std::string& from_name, const struct stat& st,
                       const ConfinedDir& to, const std::string& to_name, const std::string& shown) {
  UniqueFd src = TRY(hosted(from.open_at(from_name, O_RDONLY | O_NOFOLLOW)));
  std::string temp = temp_name(to_name);
  // O_EXCL makes the open fail if the name is taken, so an existing file is never written through
  // it.
  UniqueFd dst = TRY(hosted(to.open_at(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666)));
  // The steps are grouped in a lambda so that a failure in any of them reaches the one cleanup
  // below. The mode is set with fchmod because the mode given at creation is cut by the umask, and
  // it is set before the rename so that the target never appears with other permissions.
  auto copied = [&]() -> Result<void> {
    TRY(copy_file_bytes(src.get(), dst.get(), "backup host: copy read " + shown, "backup host: write " + shown));
    TRY(sys_call("backup host: copy mode " + shown, [&] { return ::fchmod(dst.get(), st.st_mode & 07777); }));
    return sys_close(dst.release(), "backup host: copy close " + shown);
  }();
  if (!copied) {
    dst.reset();
    ::unlinkat(to.fd(), temp.c_str(), 0);
    return copied;
  }
  return replace_with(to.fd(), temp, to_name, "backup host: copy rename " + shown);
}

Result<void> copy_in(const ConfinedDir& from, const std::string& from_name, const ConfinedDir& to,
                     const std::string& to_name, const std::string& shown, int depth) {
  struct stat st {};
  {
    // O_PATH with O_NOFOLLOW gives a handle on the entry itself, even a link or a file without
    // read permission. The block closes it before the recursion below, so it is not held at each
    // level.
    UniqueFd entry = TRY(hosted(from.open_at(from_name, O_PATH | O_NOFOLLOW)));
    TRY(sys_call("backup host: read attributes of " + shown, [&] { return ::fstat(entry.get(), &st); }));
  }
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    auto n = TRY(sys_call("backup host: copy link " + shown,
                          [&] { return ::readlinkat(from.fd(), from_name.c_str(), target.data(), target.size()); }));
    // readlinkat returns a length and writes no terminator, so the buffer is cut to it: for the
    // target "real/f" it has 7 bytes and is cut to 6.
    target.resize(static_cast<std::size_t>(n));
    std::string temp = temp_name(to_name);
    // symlinkat cannot replace an existing name, hence the temporary and the rename for links as
    // well.
    TRY(sys_call("backup host: copy link " + shown, [&] { return ::symlinkat(target.c_str(), to.fd(), temp.c_str()); }));
    return replace_with(to.fd(), temp, to_name, "backup host: copy link " + shown);
  }
  if (S_ISDIR(st.st_mode)) {
    // The copied item itself has depth 0, so folders at depths 0 to 127 are copied and one at 128
    // is refused. What was copied before that point stays.
    if (depth >= kMaxTreeDepth) return fail("backup host: copy " + shown + ": folders nested too deep", ErrorKind::kIo);
    auto made = sys_call("backup host: copy create folder " + shown,
                         [&] { return ::mkdirat(to.fd(), to_name.c_str(), st.st_mode & 07777); });
    // A folder already at the destination is accepted and merged into; its mode is left as it is.
    if (!made && !is(made, EEXIST)) return fail(std::move(made).error());
    ConfinedDir sub_from = TRY(hosted(from.sub(from_name)));
    ConfinedDir sub_to = TRY(hosted(to.sub(to_name)));
    for (const auto& e : TRY(hosted(sub_from.list())))
      TRY(copy_in(sub_from, e.name, sub_to, e.name, shown + "/" + e.name, depth + 1));
    return {};
  }
  if (!S_ISREG(st.st_mode)) return fail("backup host: copy " + shown + ": not a regular file", ErrorKind::kIo);
  return copy_file(from, from_name, st, to, to_name, shown);
}

}  // namespace

Result<void> write_fd(int fd, ByteView data, std::string_view shown) {
  return sys_write_all(fd, data, "backup host: write " + std::string(shown));
}

Result<HostPath> HostTree::resolve(std::string_view device_path) const {
  // The system calls take C strings and would stop at the NUL: "U/a", NUL, "b" would act on "U/a".
  if (device_path.find('\0') != std::string_view::npos) return fail(refused("NUL byte", "(path with NUL)"));
  HostPath out;
  std::size_t i = 0;
  // Each turn takes the text up to the next slash; the end of the path counts as a slash.
  // "U/x/../y" adds U and x, drops x and adds y, giving U/y. "U/../../etc" drops U, then meets
  // ".." with nothing left and is refused. The disk is not consulted.
  while (i <= device_path.size()) {
    std::size_t j = device_path.find('/', i);
    if (j == std::string_view::npos) j = device_path.size();
    std::string_view part = device_path.substr(i, j - i);
    if (part == "..") {
      if (out.parts.empty()) return fail(refused("leaves the backup folder", device_path));
      out.parts.pop_back();
    } else if (!part.empty() && part != ".") {
      out.parts.emplace_back(part);
    }
    i = j + 1;
  }
  return out;
}

std::string HostTree::display(const HostPath& p) const {
  std::string s = root_.string();
  for (const auto& part : p.parts) {
    if (s.empty() || s.back() != '/') s += '/';
    s += part;
  }
  return s;
}

Result<ConfinedDir> HostTree::root_dir(Create create) const {
  auto dir = ConfinedDir::open(root_, Links::kNone);
  // Only a missing root is created; other errors, such as a denied permission, are returned as
  // they are.
  if (!dir && create == Create::kYes && sys_error_number(dir.error()) == ENOENT) dir = ConfinedDir::create(root_, Links::kNone);
  return hosted(std::move(dir));
}

Result<UniqueFd> HostTree::open_dir(const HostPath& p, Create create) const {
  ConfinedDir root = TRY(root_dir(create));
  const std::string rel = rel_of(p);
  auto fd = root.open_at(rel, O_RDONLY | O_DIRECTORY);
  // Opening is tried first, so an existing folder costs no creation calls. After make_dirs() the
  // same open is repeated to get the descriptor.
  if (!fd && create == Create::kYes && sys_error_number(fd.error()) == ENOENT) {
    TRY(hosted(root.make_dirs(rel)));
    fd = root.open_at(rel, O_RDONLY | O_DIRECTORY);
  }
  return hosted(std::move(fd));
}

Result<void> HostTree::not_root(const HostPath& p) const {
  if (p.is_root()) return fail(refused("names the backup folder itself", root_.string()));
  return {};
}

Result<std::pair<UniqueFd, std::string>> HostTree::open_parent(const HostPath& p, Create create) const {
  TRY(not_root(p));
  HostPath parent{{p.parts.begin(), p.parts.end() - 1}};
  auto fd = TRY(open_dir(parent, create));
  return std::pair{std::move(fd), p.parts.back()};
}

bool HostTree::exists(const HostPath& p) const {
  if (p.is_root()) return std::filesystem::exists(root_);
  auto root = root_dir(Create::kNo);
  // Any error counts as absent, including a link in the way, so false does not prove that nothing
  // is there.
  return root && root->stat(rel_of(p), Follow::kNo).has_value();
}

Result<UniqueFd> HostTree::open_read(const HostPath& p, FolderCache* folders) const {
  std::shared_ptr<const UniqueFd> dir;
  std::string name;
  if (folders != nullptr) {
    std::tie(dir, name) = TRY(folders->open_parent(*this, p));
  } else {
    auto [fd, last] = TRY(open_parent(p, Create::kNo));
    dir = std::make_shared<const UniqueFd>(std::move(fd));
    name = std::move(last);
  }
  std::string what = "backup host: open " + display(p);
  UniqueFd fd(TRY(sys_call(what, [&] { return ::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC); })));
  struct stat st {};
  TRY(sys_call(what, [&] { return ::fstat(fd.get(), &st); }));
  // A folder can be opened with O_RDONLY, so the type has to be checked on the open descriptor.
  // Anything that is not a regular file is reported with EISDIR.
  if (!S_ISREG(st.st_mode)) return fail(sys_error(what, EISDIR));
  return fd;
}

Result<void> HostTree::rename(const HostPath& from, const HostPath& to) const {
  TRY(not_root(from));
  TRY(not_root(to));
  ConfinedDir root = TRY(root_dir(Create::kNo));
  return hosted(root.rename(rel_of(from), rel_of(to), MakeParents::kYes));
}

Result<void> HostTree::remove_all(const HostPath& p) const {
  TRY(not_root(p));
  auto root = root_dir(Create::kNo);
  if (!root) {
    if (sys_error_number(root.error()) == ENOENT) return {};
    return fail(std::move(root).error());
  }
  const std::string rel = rel_of(p);
  // Only a missing folder on the way means nothing is there; one reached
  // through a link is not claimed as removed.
  if (auto parent = root->parent_of(rel, MakeParents::kNo); !parent) {
    if (sys_error_number(parent.error()) == ENOENT) return {};
    return fail(host_error(std::move(parent).error()));
  }
  return hosted(root->remove_all(rel));
}

Result<void> HostTree::copy_tree(const HostPath& from, const HostPath& to) const {
  TRY(not_root(from));
  TRY(not_root(to));
  ConfinedDir root = TRY(root_dir(Create::kNo));
  // The source's folder is opened before the destination's parents are made, so a missing source
  // folder leaves no new folders behind.
  ConfinedDir from_dir = TRY(hosted(root.sub(parent_rel(from))));
  ConfinedDir to_dir = TRY(hosted(root.sub(parent_rel(to), MakeParents::kYes)));
  return copy_in(from_dir, from.parts.back(), to_dir, to.parts.back(), display(from), 0);
}

Result<std::vector<HostEntry>> HostTree::list(const HostPath& p) const {
  ConfinedDir root = TRY(root_dir(Create::kNo));
  return hosted(root.list(rel_of(p)));
}

std::uint64_t HostTree::free_space() const {
  struct statvfs vfs {};
  if (!sys_call("backup host: free space", [&] { return ::statvfs(root_.c_str(), &vfs); })) return kFallbackFreeSpace;
  // f_bavail counts units of f_frsize: 1000 units of 4096 bytes give 4096000. It leaves out blocks
  // reserved for the superuser.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Result<std::pair<std::shared_ptr<const UniqueFd>, std::string>> FolderCache::open_parent(const HostTree& tree,
                                                                                         const HostPath& p) {
  if (p.is_root()) return fail(refused("names the backup folder itself", tree.root().string()));
  std::vector<std::string> parent(p.parts.begin(), p.parts.end() - 1);
  auto it = folders_.find(parent);
  if (it == folders_.end()) {
    if (folders_.size() >= kMaxFolders) folders_.clear();  // held descriptors stay open with their holders
    // A failed open returns before the insertion, so the failure is not remembered and the next
    // call tries again.
    auto dir = std::make_shared<const UniqueFd>(TRY(tree.open_dir(HostPath{parent}, create_)));
    it = folders_.emplace(std::move(parent), std::move(dir)).first;
  }
  return std::pair{it->second, p.parts.back()};
}

Result<PendingFile> PendingFile::create(const HostTree& tree, const HostPath& target, FolderCache* cache) {
  std::shared_ptr<const UniqueFd> dir;
  std::string name;
  if (cache != nullptr) {
    std::tie(dir, name) = TRY(cache->open_parent(tree, target));
  } else {
    auto [fd, last] = TRY(tree.open_parent(target, Create::kYes));
    dir = std::make_shared<const UniqueFd>(std::move(fd));
    name = std::move(last);
  }
  PendingFile f;
  f.display_ = tree.display(target);
  const int d = dir->get();
  auto create = [&](const std::string& as) {
    return sys_call("backup host: create " + f.display_, [&] {
      return ::openat(d, as.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    });
  };
  // A new name is written in place; an existing one is replaced, never rewritten.
  auto fd = create(name);
  // Any entry under the name, even a link, gives EEXIST and leads to the temporary; other errors
  // are returned below.
  if (is(fd, EEXIST)) {
    f.temp_ = temp_name(name);
    fd = create(f.temp_);
  }
  f.file_.reset(TRY(std::move(fd)));
  f.write_what_ = "backup host: write " + f.display_;
  // The folder is stored only once the new file is open. On an earlier return abandon() finds no
  // folder and removes nothing; otherwise it could delete an existing target that this object
  // never made.
  f.dir_ = std::move(dir);
  f.name_ = std::move(name);
  return f;
}

PendingFile::~PendingFile() { abandon(); }

void PendingFile::abandon() {
  // A set dir_ marks a file that is still pending. It is null after commit() and in a moved-from
  // object, so the destructor then leaves the disk alone.
  if (!dir_) return;
  file_.reset();
  ::unlinkat(dir_->get(), (temp_.empty() ? name_ : temp_).c_str(), 0);
  dir_.reset();
}

Result<void> PendingFile::write(ByteView data) { return sys_write_all(file_.get(), data, write_what_); }

Result<void> PendingFile::write(std::span<iovec> pieces) { return sys_writev_all(file_.get(), pieces, write_what_); }

Result<void> PendingFile::commit() {
  // The close comes before the rename because some file systems report a failed write only there;
  // the old target is then still in place.
  if (auto closed = sys_close(file_.release(), "backup host: close " + display_); !closed) {
    abandon();
    return closed;
  }
  Result<void> r;
  if (!temp_.empty()) r = replace_with(dir_->get(), temp_, name_, "backup host: rename into " + display_);
  // Cleared whether or not the rename worked: replace_with() has already removed the temporary on
  // failure, and after success the destructor must not delete the received file.
  dir_.reset();
  return r;
}

}  // namespace tobrin::device::backup
