#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace tobrin {
namespace {

Error os_error(const std::string& what, int err) { return Error(what + ": " + std::strerror(err), ErrorKind::kIo); }

std::string temp_suffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[24];
  std::snprintf(buf, sizeof buf, ".tmp-%08llx", static_cast<unsigned long long>(rng() & 0xffffffffu));
  return buf;
}

// Reads the whole of an open file into `out` and closes it.
template <class Container>
Result<void> read_all_of(int fd, const std::filesystem::path& path, Container& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail(os_error("read " + path.string(), err));
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("open " + path.string(), errno));
  std::string out;
  TRY(read_all_of(fd, path, out));
  return out;
}

Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<Bytes>();
    return fail(os_error("open " + path.string(), errno));
  }
  Bytes out;
  TRY(read_all_of(fd, path, out));
  return std::optional<Bytes>(std::move(out));
}

Result<void> write_file_atomic(const std::filesystem::path& path, ByteView bytes,
                               AtomicWriteMode mode) {
  std::filesystem::path tmp = path;
  tmp += temp_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode.bits);
  if (fd < 0) return fail(os_error("create " + tmp.string(), errno));
  auto fail_closed = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error(what + tmp.string(), err));
  };
  const std::uint8_t* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_closed("write ");
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (mode.exact && ::fchmod(fd, mode.bits) != 0) return fail_closed("set mode of ");
  // Flushed before the rename, so a crash leaves the old or the new file, never an empty one.
  if (::fsync(fd) != 0) return fail_closed("sync ");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error("close " + tmp.string(), err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error("rename " + tmp.string() + " to " + path.string(), err));
  }
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // best effort: the file itself is already complete
    ::close(dfd);
  }
  return {};
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteMode mode) {
  return write_file_atomic(
      path, as_bytes(bytes), mode);
}

}  // namespace tobrin
