#include "base/file_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/sys_call.h"

namespace tobrin {

namespace {

std::atomic<std::uint64_t> g_disk_flushes{0};

// fsync(2), counted.
int flush_fd(int fd) {
  g_disk_flushes.fetch_add(1, std::memory_order_relaxed);
  return ::fsync(fd);
}

}  // namespace

std::uint64_t disk_flushes_ForTesting() { return g_disk_flushes.load(std::memory_order_relaxed); }

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[24];
  std::snprintf(buf, sizeof buf, ".tmp-%08llx", static_cast<unsigned long long>(rng() & 0xffffffffu));
  return buf;
}

Result<void> copy_file_bytes(int in, int out, std::string_view read_what, std::string_view write_what) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return {};
    if (n < 0 && errno != EINTR) break;
  }
  // Also after a real failure: the offsets stand where the kernel stopped,
  // and the same failure met again here is told as a read or a write.
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const auto n = TRY(sys_call(read_what, [&] { return ::read(in, buf.data(), buf.size()); }));
    if (n == 0) return {};
    TRY(sys_write_all(out, ByteView(buf.data(), static_cast<std::size_t>(n)), write_what));
  }
}

namespace {

// Reads the whole of an open file into `out` and closes it.
template <class Container>
Result<void> read_all_of(int fd, const std::filesystem::path& path, Container& out) {
  char buf[65536];
  const std::string what = "read " + path.string();
  for (;;) {
    auto n = sys_call(what, [&] { return ::read(fd, buf, sizeof buf); });
    if (!n) {
      ::close(fd);
      return fail(std::move(n).error());
    }
    if (*n == 0) break;
    out.insert(out.end(), buf, buf + *n);
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = TRY(sys_call("open " + path.string(), [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  std::string out;
  TRY(read_all_of(fd, path, out));
  return out;
}

Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path) {
  auto fd_or = sys_call("open " + path.string(), [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
  if (!fd_or) {
    if (sys_error_number(fd_or.error()) == ENOENT) return std::optional<Bytes>();
    return fail(std::move(fd_or).error());
  }
  int fd = *fd_or;
  Bytes out;
  TRY(read_all_of(fd, path, out));
  return std::optional<Bytes>(std::move(out));
}

Result<AtomicFileWriter> AtomicFileWriter::create(const std::filesystem::path& path, AtomicWriteMode mode) {
  std::filesystem::path tmp = path;
  tmp += temp_suffix();
  return create_through(path, std::move(tmp), mode);
}

Result<AtomicFileWriter> AtomicFileWriter::create_through(const std::filesystem::path& path,
                                                          std::filesystem::path tmp, AtomicWriteMode mode) {
  int fd = TRY(sys_call("create " + tmp.string(),
                        [&] { return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.bits); }));
  return AtomicFileWriter(fd, path, std::move(tmp), mode);
}

Result<AtomicFileWriter> AtomicFileWriter::create_in(UniqueFd dir, std::string name, std::filesystem::path shown,
                                                     AtomicWriteMode mode) {
  std::string tmp = name + temp_suffix();
  std::filesystem::path shown_dir = shown.parent_path();
  int fd = TRY(sys_call("create " + (shown_dir / tmp).string(), [&] {
    return ::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode.bits);
  }));
  AtomicFileWriter w(fd, std::move(name), std::move(tmp), mode);
  w.dir_ = std::move(dir);
  w.shown_dir_ = std::move(shown_dir);
  return w;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      tmp_(std::move(other.tmp_)),
      mode_(other.mode_),
      dir_(std::move(other.dir_)),
      shown_dir_(std::move(other.shown_dir_)) {}

AtomicFileWriter::~AtomicFileWriter() { discard(); }

int AtomicFileWriter::dir_fd() const { return dir_.valid() ? dir_.get() : AT_FDCWD; }

std::string AtomicFileWriter::shown(const std::filesystem::path& p) const {
  return dir_.valid() ? (shown_dir_ / p).string() : p.string();
}

void AtomicFileWriter::discard() {
  if (fd_ < 0) return;
  // Its result does not matter: the temporary goes either way.
  (void)sys_close(std::exchange(fd_, -1), "close " + shown(tmp_));
  ::unlinkat(dir_fd(), tmp_.c_str(), 0);
}

Result<void> AtomicFileWriter::write(ByteView data) {
  if (fd_ < 0) return fail("write " + shown(tmp_) + ": file already closed", ErrorKind::kIo);
  auto r = sys_write_all(fd_, data, "write " + shown(tmp_));
  if (!r) discard();
  return r;
}

Result<void> AtomicFileWriter::copy_from(int in, std::string_view read_what) {
  if (fd_ < 0) return fail("write " + shown(tmp_) + ": file already closed", ErrorKind::kIo);
  auto r = copy_file_bytes(in, fd_, read_what, "write " + shown(tmp_));
  if (!r) discard();
  return r;
}

Result<void> AtomicFileWriter::commit() {
  if (fd_ < 0) return fail("commit " + shown(tmp_) + ": file already closed", ErrorKind::kIo);
  Result<void> done = [&]() -> Result<void> {
    if (mode_.exact) TRY(sys_call("set mode of " + shown(tmp_), [&] { return ::fchmod(fd_, mode_.bits); }));
    // Flushed before the rename, so a crash leaves the old or the new file, never an empty one.
    if (mode_.sync) TRY(sys_call("sync " + shown(tmp_), [&] { return flush_fd(fd_); }));
    return {};
  }();
  Result<void> closed = sys_close(std::exchange(fd_, -1), "close " + shown(tmp_));
  if (done && !closed) done = std::move(closed);
  if (done) {
    auto renamed = sys_call("rename " + shown(tmp_) + " to " + shown(path_),
                            [&] { return ::renameat(dir_fd(), tmp_.c_str(), dir_fd(), path_.c_str()); });
    if (!renamed) done = fail(std::move(renamed).error());
  }
  if (!done) {
    ::unlinkat(dir_fd(), tmp_.c_str(), 0);
    return done;
  }
  if (!mode_.sync) return {};
  if (dir_.valid()) {
    (void)flush_fd(dir_.get());  // best effort: the file itself is already complete
    return {};
  }
  std::filesystem::path folder = path_.parent_path();
  if (folder.empty()) folder = ".";
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)flush_fd(dfd);  // best effort: the file itself is already complete
    ::close(dfd);
  }
  return {};
}

namespace {

// Empties the open folder `dir` (shown as `shown`); the first failure goes to `first`.
void remove_below(int dir, const std::string& shown, int depth, std::optional<Error>& first) {
  auto note = [&](const std::string& what, int number) {
    if (!first) first = sys_error(what, number);
  };
  int dup = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  DIR* d = dup < 0 ? nullptr : ::fdopendir(dup);
  if (d == nullptr) {
    note("list " + shown, errno);
    if (dup >= 0) ::close(dup);
    return;
  }
  std::vector<std::pair<std::string, bool>> entries;  // name, is a folder
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    bool folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      folder = ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    entries.emplace_back(std::string(name), folder);
  }
  ::closedir(d);
  for (const auto& [name, folder] : entries) {
    if (folder) {
      const std::string path = shown + "/" + name;
      if (depth >= 256) {
        note("remove " + path, ELOOP);
        continue;
      }
      int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        note("open " + path, errno);
        continue;
      }
      remove_below(sub, path, depth + 1, first);
      ::close(sub);
    }
    if (::unlinkat(dir, name.c_str(), folder ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT)
      note("remove " + shown + "/" + name, errno);
  }
}

}  // namespace

Result<void> remove_tree(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return fail(sys_error("remove " + path.string(), errno));
  }
  std::optional<Error> first;
  if (S_ISDIR(st.st_mode)) {
    int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return fail(sys_error("open " + path.string(), errno));
    remove_below(dir, path.string(), 0, first);
    ::close(dir);
  }
  if (::remove(path.c_str()) != 0 && errno != ENOENT && !first) first = sys_error("remove " + path.string(), errno);
  if (first) return fail(std::move(*first));
  return {};
}

Result<void> sync_file_system(const std::filesystem::path& path) {
  const File folder = TRY(File::open(path, O_RDONLY | O_DIRECTORY));
  g_disk_flushes.fetch_add(1, std::memory_order_relaxed);
  TRY(sys_call("sync " + path.string(), [&] { return ::syncfs(folder.fd()); }));
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, ByteView bytes, AtomicWriteMode mode) {
  std::filesystem::path tmp = path;
  tmp += temp_suffix();
  return write_file_atomic_through(path, tmp, bytes, mode);
}

Result<void> write_file_atomic_through(const std::filesystem::path& path, const std::filesystem::path& temp,
                                       ByteView bytes, AtomicWriteMode mode) {
  auto file = TRY(AtomicFileWriter::create_through(path, temp, mode));
  TRY(file.write(bytes));
  return file.commit();
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteMode mode) {
  return write_file_atomic(
      path, as_bytes(bytes), mode);
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

File File::adopt(int fd, std::filesystem::path path) {
  File f;
  f.fd_ = fd;
  f.path_ = std::move(path);
  return f;
}

Result<File> File::open(const std::filesystem::path& path, int flags, unsigned mode) {
  int fd = TRY(sys_call("open " + path.string(), [&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
  return adopt(fd, path);
}

Result<std::size_t> File::read(char* buf, std::size_t len) {
  auto n = TRY(sys_call("read " + path_.string(), [&] { return ::read(fd_, buf, len); }));
  return static_cast<std::size_t>(n);
}

Result<void> File::write_all(std::string_view data) { return sys_write_all(fd_, as_bytes(data), "write " + path_.string()); }

Result<void> File::sync() {
  TRY(sys_call("sync " + path_.string(), [&] { return flush_fd(fd_); }));
  return {};
}

Result<void> File::close() {
  if (fd_ < 0) return {};
  return sys_close(std::exchange(fd_, -1), "close " + path_.string());
}

BufferedWriter::BufferedWriter(Writer& out, std::size_t capacity) : out_(out), capacity_(capacity) {
  buf_.reserve(capacity);
}

Result<void> BufferedWriter::write(std::string_view data) {
  if (buf_.size() + data.size() <= capacity_) {
    buf_.append(data);
    return {};
  }
  TRY(flush());
  if (data.size() >= capacity_) return out_.write(as_bytes(data));
  buf_.append(data);
  return {};
}

Result<void> BufferedWriter::flush() {
  if (buf_.empty()) return {};
  auto r = out_.write(as_bytes(buf_));
  buf_.clear();
  return r;
}

}  // namespace tobrin
