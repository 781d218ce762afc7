#include "device/backup/host_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

#include "base/os_error.h"

namespace tobrin::device::backup {

const ErrorId kErrPathRefused{"backup host: device path refused"};

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

Error refused(std::string_view why, std::string_view path) {
  return Error(std::string(kErrPathRefused.name) + " (" + std::string(why) + "): " + std::string(path),
               ErrorKind::kMalformed)
      .with_id(kErrPathRefused);
}

std::string temp_name(const std::string& name) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[32];
  std::snprintf(buf, sizeof buf, ".tobrin-%016llx", static_cast<unsigned long long>(rng()));
  return "." + name.substr(0, 200) + buf;
}

Result<UniqueFd> open_root(const std::filesystem::path& root, Create create) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && create == Create::kYes) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    if (ec) return fail(system_error("backup host: create folder " + root.string(), ec.value()));
    fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (fd < 0) return fail(system_error("backup host: open folder " + root.string(), errno));
  return UniqueFd(fd);
}

// Opens `name` in `dir` as a folder, creating it when asked; a link is never followed.
Result<UniqueFd> step_into(int dir, const std::string& name, Create create, const std::string& shown) {
  int fd = ::openat(dir, name.c_str(), kDirFlags);
  if (fd < 0 && errno == ENOENT && create == Create::kYes) {
    if (::mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(system_error("backup host: create folder " + shown, errno));
    fd = ::openat(dir, name.c_str(), kDirFlags);
  }
  if (fd < 0) return fail(system_error("backup host: open folder " + shown, errno));
  return UniqueFd(fd);
}

Result<std::vector<HostEntry>> list_fd(int dir, const std::string& shown) {
  int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return fail(system_error("backup host: list " + shown, errno));
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int err = errno;
    ::close(dup);
    return fail(system_error("backup host: list " + shown, err));
  }
  ::rewinddir(d);
  std::vector<HostEntry> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    HostEntry entry{name, {}};
    if (::fstatat(dir, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) == 0) out.push_back(std::move(entry));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return out;
}

Result<void> remove_in(int dir, const std::string& name, const std::string& shown, int depth) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(system_error("backup host: remove " + shown, errno));
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxTreeDepth) return fail("backup host: remove " + shown + ": folders nested too deep", ErrorKind::kIo);
    auto sub = TRY(step_into(dir, name, Create::kNo, shown));
    for (const auto& e : TRY(list_fd(sub.get(), shown))) TRY(remove_in(sub.get(), e.name, shown + "/" + e.name, depth + 1));
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      return fail(system_error("backup host: remove " + shown, errno));
    return {};
  }
  if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
    return fail(system_error("backup host: remove " + shown, errno));
  return {};
}

// Copies the bytes of an open file into a new temporary in `to_dir`, then
// renames it over `to_name` with the source's permission bits.
Result<void> copy_file(int from_dir, const std::string& from_name, const struct stat& st, int to_dir,
                       const std::string& to_name, const std::string& shown) {
  int in = ::openat(from_dir, from_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return fail(system_error("backup host: copy open " + shown, errno));
  UniqueFd src(in);
  std::string temp = temp_name(to_name);
  int out = ::openat(to_dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) return fail(system_error("backup host: copy create " + shown, errno));
  UniqueFd dst(out);
  auto discard = [&] { ::unlinkat(to_dir, temp.c_str(), 0); };
  Bytes buf(1 << 20);
  for (;;) {
    ssize_t n = ::read(src.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error e = system_error("backup host: copy read " + shown, errno);
      discard();
      return fail(std::move(e));
    }
    if (n == 0) break;
    if (auto w = write_fd(dst.get(), ByteView(buf.data(), static_cast<std::size_t>(n)), shown); !w) {
      discard();
      return fail(std::move(w).error());
    }
  }
  if (::fchmod(dst.get(), st.st_mode & 07777) != 0 || ::close(dst.release()) != 0) {
    Error e = system_error("backup host: copy finish " + shown, errno);
    discard();
    return fail(std::move(e));
  }
  if (::renameat(to_dir, temp.c_str(), to_dir, to_name.c_str()) != 0) {
    Error e = system_error("backup host: copy rename " + shown, errno);
    discard();
    return fail(std::move(e));
  }
  return {};
}

Result<void> copy_in(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                     const std::string& shown, int depth) {
  struct stat st {};
  if (::fstatat(from_dir, from_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail(system_error("backup host: copy " + shown, errno));
  if (S_ISLNK(st.st_mode)) {
    std::string target(static_cast<std::size_t>(st.st_size) + 1, '\0');
    ssize_t n = ::readlinkat(from_dir, from_name.c_str(), target.data(), target.size());
    if (n < 0) return fail(system_error("backup host: copy link " + shown, errno));
    target.resize(static_cast<std::size_t>(n));
    std::string temp = temp_name(to_name);
    if (::symlinkat(target.c_str(), to_dir, temp.c_str()) != 0)
      return fail(system_error("backup host: copy link " + shown, errno));
    if (::renameat(to_dir, temp.c_str(), to_dir, to_name.c_str()) != 0) {
      Error e = system_error("backup host: copy link " + shown, errno);
      ::unlinkat(to_dir, temp.c_str(), 0);
      return fail(std::move(e));
    }
    return {};
  }
  if (S_ISDIR(st.st_mode)) {
    if (depth >= kMaxTreeDepth) return fail("backup host: copy " + shown + ": folders nested too deep", ErrorKind::kIo);
    if (::mkdirat(to_dir, to_name.c_str(), st.st_mode & 07777) != 0 && errno != EEXIST)
      return fail(system_error("backup host: copy create folder " + shown, errno));
    auto from = TRY(step_into(from_dir, from_name, Create::kNo, shown));
    auto to = TRY(step_into(to_dir, to_name, Create::kNo, shown));
    for (const auto& e : TRY(list_fd(from.get(), shown)))
      TRY(copy_in(from.get(), e.name, to.get(), e.name, shown + "/" + e.name, depth + 1));
    return {};
  }
  if (!S_ISREG(st.st_mode)) return fail("backup host: copy " + shown + ": not a regular file", ErrorKind::kIo);
  return copy_file(from_dir, from_name, st, to_dir, to_name, shown);
}

}  // namespace

Result<void> write_fd(int fd, ByteView data, std::string_view shown) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(system_error("backup host: write " + std::string(shown), errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<HostPath> HostTree::resolve(std::string_view device_path) const {
  if (device_path.find('\0') != std::string_view::npos) return fail(refused("NUL byte", "(path with NUL)"));
  HostPath out;
  std::size_t i = 0;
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

Result<UniqueFd> HostTree::open_dir(const HostPath& p, Create create) const {
  auto fd = TRY(open_root(root_, create));
  HostPath walked;
  for (const auto& part : p.parts) {
    walked.parts.push_back(part);
    fd = TRY(step_into(fd.get(), part, create, display(walked)));
  }
  return fd;
}

Result<std::pair<UniqueFd, std::string>> HostTree::open_parent(const HostPath& p, Create create) const {
  if (p.is_root()) return fail(refused("names the backup folder itself", root_.string()));
  HostPath parent{{p.parts.begin(), p.parts.end() - 1}};
  auto fd = TRY(open_dir(parent, create));
  return std::pair{std::move(fd), p.parts.back()};
}

bool HostTree::exists(const HostPath& p) const {
  if (p.is_root()) return std::filesystem::exists(root_);
  auto parent = open_parent(p, Create::kNo);
  if (!parent) return false;
  struct stat st {};
  return ::fstatat(parent->first.get(), parent->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

Result<UniqueFd> HostTree::open_read(const HostPath& p) const {
  auto [dir, name] = TRY(open_parent(p, Create::kNo));
  int fd = ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error("backup host: open " + display(p), errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(system_error("backup host: open " + display(p), EISDIR));
  }
  return UniqueFd(fd);
}

Result<void> HostTree::rename(const HostPath& from, const HostPath& to) const {
  auto [from_dir, from_name] = TRY(open_parent(from, Create::kNo));
  auto [to_dir, to_name] = TRY(open_parent(to, Create::kYes));
  if (::renameat(from_dir.get(), from_name.c_str(), to_dir.get(), to_name.c_str()) != 0)
    return fail(system_error("backup host: move " + display(from) + " to " + display(to), errno));
  return {};
}

Result<void> HostTree::remove_all(const HostPath& p) const {
  auto parent = open_parent(p, Create::kNo);
  if (!parent) {
    if (os_error_number(parent.error()) == ENOENT) return {};
    return fail(std::move(parent).error());
  }
  return remove_in(parent->first.get(), parent->second, display(p), 0);
}

Result<void> HostTree::copy_tree(const HostPath& from, const HostPath& to) const {
  auto [from_dir, from_name] = TRY(open_parent(from, Create::kNo));
  auto [to_dir, to_name] = TRY(open_parent(to, Create::kYes));
  return copy_in(from_dir.get(), from_name, to_dir.get(), to_name, display(from), 0);
}

Result<std::vector<HostEntry>> HostTree::list(const HostPath& p) const {
  auto dir = TRY(open_dir(p, Create::kNo));
  return list_fd(dir.get(), display(p));
}

std::uint64_t HostTree::free_space() const {
  struct statvfs vfs {};
  if (::statvfs(root_.c_str(), &vfs) != 0) return kFallbackFreeSpace;
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

Result<std::pair<UniqueFd, std::string>> FolderCache::open_parent(const HostTree& tree, const HostPath& p) {
  if (p.is_root()) return tree.open_parent(p, Create::kYes);  // refused there
  std::vector<std::string> parent(p.parts.begin(), p.parts.end() - 1);
  auto it = folders_.find(parent);
  if (it == folders_.end()) {
    if (folders_.size() >= kMaxFolders) folders_.clear();
    auto dir = TRY(tree.open_dir(HostPath{parent}, Create::kYes));
    it = folders_.emplace(std::move(parent), std::move(dir)).first;
  }
  int fd = ::fcntl(it->second.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(system_error("backup host: open folder of " + tree.display(p), errno));
  return std::pair{UniqueFd(fd), p.parts.back()};
}

Result<PendingFile> PendingFile::create(const HostTree& tree, const HostPath& target, FolderCache* cache) {
  auto [dir, name] = TRY(cache != nullptr ? cache->open_parent(tree, target) : tree.open_parent(target, Create::kYes));
  PendingFile f;
  f.display_ = tree.display(target);
  f.temp_ = temp_name(name);
  int fd = ::openat(dir.get(), f.temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return fail(system_error("backup host: create " + f.display_, errno));
  f.dir_ = std::move(dir);
  f.file_.reset(fd);
  f.name_ = std::move(name);
  return f;
}

PendingFile::~PendingFile() { abandon(); }

void PendingFile::abandon() {
  if (!dir_.valid()) return;
  file_.reset();
  ::unlinkat(dir_.get(), temp_.c_str(), 0);
  dir_.reset();
}

Result<void> PendingFile::write(ByteView data) { return write_fd(file_.get(), data, display_); }

Result<void> PendingFile::commit() {
  if (::close(file_.release()) != 0) {
    Error e = system_error("backup host: close " + display_, errno);
    abandon();
    return fail(std::move(e));
  }
  if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name_.c_str()) != 0) {
    Error e = system_error("backup host: rename into " + display_, errno);
    abandon();
    return fail(std::move(e));
  }
  dir_.reset();
  return {};
}

}  // namespace tobrin::device::backup
