#include "base/confined_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/sys_call.h"

namespace tobrin {

namespace fs = std::filesystem;

const ErrorId kErrLeadsOutside{"leads outside its folder"};

namespace {

std::atomic<int> g_kernel{-1};  // -1 not yet known, 0 walk, 1 openat2
std::atomic<bool> g_walk_for_testing{false};

// Deepest folder tree that remove_all walks.
constexpr int kMaxDepth = 256;

std::string joined(const std::vector<std::string>& parts, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

Error outside(const fs::path& shown) {
  return Error(shown.string() + ": " + kErrLeadsOutside.name, ErrorKind::kNotFound).with_id(kErrLeadsOutside);
}

Error open_error(const fs::path& shown, int number) {
  if (number == EXDEV) return outside(shown);
  return sys_error("open " + shown.string(), number);
}

// EAGAIN: a rename somewhere on the machine ran while the kernel walked a
// ".."; it cannot prove the walk stayed beneath, and asks for another try.
long raw_openat2(int dir, const char* path, int flags, unsigned mode, Links links = Links::kInside) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::kNone ? RESOLVE_NO_SYMLINKS : 0);
  constexpr int kTries = 10000;
  long fd = -1;
  for (int i = 0; i < kTries; ++i) {
    fd = ::syscall(SYS_openat2, dir, path, &how, sizeof how);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) break;
  }
  return fd;
}

bool kernel_beneath() {
  if (g_walk_for_testing.load()) return false;
  int known = g_kernel.load();
  if (known >= 0) return known == 1;
  // ENOSYS: an old kernel; EPERM: a sandbox that filters the call.
  long fd = raw_openat2(AT_FDCWD, ".", O_PATH | O_DIRECTORY, 0);
  bool ok = fd >= 0 || (errno != ENOSYS && errno != EPERM);
  if (fd >= 0) ::close(static_cast<int>(fd));
  g_kernel.store(ok ? 1 : 0);
  return ok;
}

// Opens `parts` below `dir`: the kernel resolves beneath it, or each element
// is opened without following links. -1 with errno on failure (EXDEV for a
// link that leaves, ELOOP for one the walk will not follow).
int open_beneath(int dir, const std::vector<std::string>& parts, int flags, unsigned mode, Links links) {
  if (parts.empty()) return ::openat(dir, ".", (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | O_CLOEXEC);
  if (kernel_beneath()) {
    return static_cast<int>(raw_openat2(dir, joined(parts, parts.size()).c_str(), flags, mode, links));
  }
  UniqueFd cur;
  int at = dir;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(at, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(at, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
        else errno = ENOTDIR;
      }
      return -1;
    }
    cur.reset(next);
    at = next;
  }
  int fd;
  do {
    fd = ::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  // O_PATH opens a last link itself; unless that was asked for, it is not followed here.
  if (fd >= 0 && (flags & O_PATH) && !(flags & O_NOFOLLOW)) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      errno = ELOOP;
      return -1;
    }
  }
  if (fd < 0 && errno == ENOTDIR && (flags & O_DIRECTORY)) {
    struct stat st {};
    if (::fstatat(at, parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) errno = ELOOP;
  }
  return fd;
}

// A link the walk would not follow is a link leaving, as far as callers go.
Error resolve_error(const fs::path& shown, int number, bool walked) {
  if (number == EXDEV || (walked && number == ELOOP)) return outside(shown);
  return open_error(shown, number);
}

Result<std::vector<ConfinedEntry>> list_fd(int dir, const fs::path& shown) {
  std::string what = "list " + shown.string();
  int dup = TRY(sys_call(what, [&] { return ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  DIR* d = ::fdopendir(dup);
  if (d == nullptr) {
    int e = errno;
    ::close(dup);
    return fail(sys_error(what, e));
  }
  std::vector<ConfinedEntry> out;
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    ConfinedEntry entry{std::string(name), {}};
    if (::fstatat(::dirfd(d), e->d_name, &entry.st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
    out.push_back(std::move(entry));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  if (e != 0) return fail(sys_error(what, e));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

void remove_below(int dir, const fs::path& shown, int depth, std::optional<Error>& first) {
  auto entries = list_fd(dir, shown);
  if (!entries) {
    if (!first) first = std::move(entries).error();
    return;
  }
  for (const auto& e : *entries) {
    bool folder = S_ISDIR(e.st.st_mode);
    if (folder) {
      if (depth >= kMaxDepth) {
        if (!first) first = sys_error("remove " + (shown / e.name).string(), ELOOP);
        continue;
      }
      int sub = ::openat(dir, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        if (!first) first = sys_error("open " + (shown / e.name).string(), errno);
        continue;
      }
      remove_below(sub, shown / e.name, depth + 1, first);
      ::close(sub);
    }
    if (::unlinkat(dir, e.name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT && !first)
      first = sys_error("remove " + (shown / e.name).string(), errno);
  }
}

}  // namespace

bool is_missing(const Error& e) { return sys_error_number(e) == ENOENT || e.has_kind(ErrorKind::kNotFound); }

bool confined_by_kernel() { return kernel_beneath(); }
void use_confined_walk_ForTesting(bool walk) { g_walk_for_testing.store(walk); }

Result<std::vector<std::string>> confined_elements(std::string_view rel) {
  if (!rel.empty() && rel.front() == '/')
    return fail("path " + std::string(rel) + ": absolute where a relative path is wanted", ErrorKind::kMalformed);
  if (rel.find('\0') != std::string_view::npos) return fail("path holds a NUL byte", ErrorKind::kMalformed);
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    std::string_view part = rel.substr(i, j - i);
    if (part == "..") return fail("path " + std::string(rel) + ": \"..\" leaves its folder", ErrorKind::kMalformed);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    i = j + 1;
  }
  return parts;
}

Result<ConfinedDir> ConfinedDir::open(const fs::path& root, Links links) {
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(open_error(root, errno));
  return ConfinedDir(UniqueFd(fd), root, links);
}

Result<ConfinedDir> ConfinedDir::create(const fs::path& root, Links links) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return fail(sys_error("create folder " + root.string(), ec.value()));
  return open(root, links);
}

bool ConfinedDir::every_link_refused() const { return links_ == Links::kNone || !kernel_beneath(); }

fs::path ConfinedDir::shown(std::string_view rel) const {
  return rel.empty() ? path_ : path_ / fs::path(std::string(rel));
}

Result<UniqueFd> ConfinedDir::open_at(std::string_view rel, int flags, unsigned mode) const {
  auto parts = TRY(confined_elements(rel));
  int fd = open_beneath(fd_.get(), parts, flags, mode, links_);
  if (fd < 0) {
    int number = errno;
    // O_NOFOLLOW's own refusal of a last link stays ELOOP for the caller.
    bool walked = every_link_refused() && !((flags & O_NOFOLLOW) && number == ELOOP);
    return fail(resolve_error(shown(rel), number, walked));
  }
  return UniqueFd(fd);
}

Result<void> ConfinedDir::make_dirs(std::string_view rel) const {
  auto parts = TRY(confined_elements(rel));
  for (std::size_t n = 1; n <= parts.size(); ++n) {
    std::vector<std::string> head(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n));
    int fd = open_beneath(fd_.get(), head, O_PATH | O_DIRECTORY, 0, links_);
    if (fd >= 0) {
      ::close(fd);
      continue;
    }
    if (errno != ENOENT) return fail(resolve_error(shown(joined(parts, n)), errno, every_link_refused()));
    auto [parent, name] = TRY(parent_of(joined(parts, n), MakeParents::kNo));
    if (::mkdirat(parent.get(), name.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(sys_error("create folder " + shown(joined(parts, n)).string(), errno));
  }
  return {};
}

Result<void> ConfinedDir::make_dir(std::string_view rel, unsigned mode) const {
  auto [parent, name] = TRY(parent_of(rel, MakeParents::kNo));
  TRY(sys_call("create folder " + shown(rel).string(), [&] { return ::mkdirat(parent.get(), name.c_str(), mode); }));
  return {};
}

Result<std::pair<UniqueFd, std::string>> ConfinedDir::parent_of(std::string_view rel, MakeParents make) const {
  auto parts = TRY(confined_elements(rel));
  if (parts.empty()) return fail("path " + path_.string() + ": the folder itself has no parent here", ErrorKind::kMalformed);
  std::string name = std::move(parts.back());
  parts.pop_back();
  std::string parent = joined(parts, parts.size());
  // A folder that is there already is opened at once: the walk that makes
  // missing parents opens every element of the way again.
  auto dir = open_at(parent, O_RDONLY | O_DIRECTORY);
  if (!dir && make == MakeParents::kYes) {
    TRY(make_dirs(parent));
    dir = open_at(parent, O_RDONLY | O_DIRECTORY);
  }
  if (!dir) return fail(std::move(dir).error());
  return std::pair{std::move(*dir), std::move(name)};
}

Result<std::pair<int, std::string>> ConfinedDir::parent_fd(std::string_view rel, MakeParents make,
                                                           UniqueFd& held) const {
  auto parts = TRY(confined_elements(rel));
  if (parts.size() == 1) return std::pair{fd_.get(), std::move(parts.front())};
  auto [dir, name] = TRY(parent_of(rel, make));
  held = std::move(dir);
  return std::pair{held.get(), std::move(name)};
}

Result<ConfinedDir> ConfinedDir::sub(std::string_view rel, MakeParents make) const {
  auto fd = open_at(rel, O_RDONLY | O_DIRECTORY);
  if (!fd && make == MakeParents::kYes) {
    TRY(make_dirs(rel));
    fd = open_at(rel, O_RDONLY | O_DIRECTORY);
  }
  if (!fd) return fail(std::move(fd).error());
  return ConfinedDir(std::move(*fd), shown(rel), links_);
}

std::optional<struct stat> ConfinedDir::stat(std::string_view rel, Follow follow) const {
  auto fd = open_at(rel, O_PATH | (follow == Follow::kNo ? O_NOFOLLOW : 0));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::nullopt;
  return st;
}

bool ConfinedDir::is_file(std::string_view rel) const {
  auto st = stat(rel);
  return st && S_ISREG(st->st_mode);
}

bool ConfinedDir::is_dir(std::string_view rel) const {
  auto st = stat(rel);
  return st && S_ISDIR(st->st_mode);
}

Result<std::string> ConfinedDir::read_file(std::string_view rel, std::size_t max_bytes) const {
  UniqueFd fd = TRY(open_at(rel, O_RDONLY));
  std::string out;
  char buf[65536];
  const std::string what = "read " + shown(rel).string();
  for (;;) {
    auto n = TRY(sys_call(what, [&] { return ::read(fd.get(), buf, sizeof buf); }));
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes)
      return fail(what + ": larger than " + std::to_string(max_bytes) + " bytes", ErrorKind::kIo);
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<AtomicFileWriter> ConfinedDir::create_file(std::string_view rel, AtomicWriteMode mode, MakeParents make) const {
  auto [dir, name] = TRY(parent_of(rel, make));
  return AtomicFileWriter::create_in(std::move(dir), std::move(name), shown(rel), mode);
}

Result<void> ConfinedDir::write_file(std::string_view rel, ByteView bytes, AtomicWriteMode mode) const {
  auto w = TRY(create_file(rel, mode));
  TRY(w.write(bytes));
  return w.commit();
}

Result<std::vector<ConfinedEntry>> ConfinedDir::list(std::string_view rel) const {
  UniqueFd dir = TRY(open_at(rel, O_RDONLY | O_DIRECTORY));
  return list_fd(dir.get(), shown(rel));
}

Result<void> ConfinedDir::remove(std::string_view rel) const {
  auto parent = parent_of(rel, MakeParents::kNo);
  if (!parent) {
    if (is_missing(parent.error())) return {};
    return fail(std::move(parent).error());
  }
  auto& [dir, name] = *parent;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    return fail(sys_error("remove " + shown(rel).string(), errno));
  }
  TRY(sys_call("remove " + shown(rel).string(),
               [&] { return ::unlinkat(dir.get(), name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0); }));
  return {};
}

Result<void> ConfinedDir::remove_all(std::string_view rel) const {
  auto parts = TRY(confined_elements(rel));
  std::optional<Error> first;
  if (parts.empty()) {
    remove_below(fd_.get(), path_, 0, first);
    if (first) return fail(std::move(*first));
    return {};
  }
  auto parent = parent_of(rel, MakeParents::kNo);
  if (!parent) {
    if (is_missing(parent.error())) return {};
    return fail(std::move(parent).error());
  }
  auto& [dir, name] = *parent;
  int sub = ::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub >= 0) {
    remove_below(sub, shown(rel), 0, first);
    ::close(sub);
  }
  if (first) return fail(std::move(*first));
  return remove(rel);
}

Result<void> ConfinedDir::rename(std::string_view from, std::string_view to, MakeParents make) const {
  return rename_to(from, *this, to, make);
}

Result<void> ConfinedDir::rename_to(std::string_view from, const ConfinedDir& dest, std::string_view to,
                                    MakeParents make) const {
  auto [src_dir, src_name] = TRY(parent_of(from, MakeParents::kNo));
  auto [dst_dir, dst_name] = TRY(dest.parent_of(to, make));
  TRY(sys_call("rename " + shown(from).string() + " to " + dest.shown(to).string(), [&] {
    return ::renameat(src_dir.get(), src_name.c_str(), dst_dir.get(), dst_name.c_str());
  }));
  return {};
}

Result<void> ConfinedDir::hard_link_from(const ConfinedDir& src, std::string_view from, std::string_view to,
                                         MakeParents make) const {
  // A tree copy links many names between two open folders: none is opened again for each.
  UniqueFd dst_held, src_held;
  auto [dst_dir, dst_name] = TRY(parent_fd(to, make, dst_held));
  auto [src_dir, src_name] = TRY(src.parent_fd(from, MakeParents::kNo, src_held));
  const std::string what = "link " + src.shown(from).string() + " to " + shown(to).string();
  struct stat st {};
  if (::fstatat(src_dir, src_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return fail(open_error(src.shown(from), errno));
    return fail(sys_error(what, errno));
  }
  if (S_ISREG(st.st_mode)) {
    TRY(sys_call(what, [&] { return ::linkat(src_dir, src_name.c_str(), dst_dir, dst_name.c_str(), 0); }));
    return {};
  }
  if (!S_ISLNK(st.st_mode)) return fail(what + ": not a regular file", ErrorKind::kIo);
  // A link staying inside: the file it names is linked, reached beneath the source.
  UniqueFd file = TRY(src.open_at(from, O_PATH));
  struct stat target {};
  if (::fstat(file.get(), &target) != 0) return fail(sys_error(what, errno));
  if (!S_ISREG(target.st_mode)) return fail(what + ": not a regular file", ErrorKind::kIo);
  const std::string proc = "/proc/self/fd/" + std::to_string(file.get());
  TRY(sys_call(what, [&] {
    return ::linkat(AT_FDCWD, proc.c_str(), dst_dir, dst_name.c_str(), AT_SYMLINK_FOLLOW);
  }));
  return {};
}

Result<void> ConfinedDir::symlink_inside(std::string_view target, std::string_view to) const {
  auto parts = TRY(confined_elements(to));
  if (parts.empty() || target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos)
    return fail(outside(shown(to)));
  // The target as seen from the link's folder, resolved beneath this one.
  std::string from_here = joined(parts, parts.size() - 1);
  std::string probe = from_here.empty() ? std::string(target) : from_here + "/" + std::string(target);
  int fd = kernel_beneath() ? static_cast<int>(raw_openat2(fd_.get(), probe.c_str(), O_PATH, 0, links_)) : -1;
  if (fd < 0) return fail(outside(shown(to)));
  ::close(fd);
  auto [dir, name] = TRY(parent_of(to, MakeParents::kYes));
  TRY(sys_call("create link " + shown(to).string(),
               [&] { return ::symlinkat(std::string(target).c_str(), dir.get(), name.c_str()); }));
  return {};
}

Result<std::string> ConfinedDir::real_path(std::string_view rel) const {
  UniqueFd fd = TRY(open_at(rel, O_PATH));
  const std::string proc = "/proc/self/fd/" + std::to_string(fd.get());
  std::error_code ec;
  fs::path real = fs::read_symlink(proc, ec);
  if (ec) return fail(sys_error("resolve " + shown(rel).string(), ec.value()));
  return real.string();
}

}  // namespace tobrin
