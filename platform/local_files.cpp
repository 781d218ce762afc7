#include "platform/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tobrin::platform {
namespace {

Error errno_error(std::string what, int err) {
  ErrorKind kind = (err == ENOENT || err == ENOTDIR) ? ErrorKind::kNotFound : ErrorKind::kIo;
  return Error(std::move(what) + ": " + std::strerror(err), kind);
}

Result<void> require_regular(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return {};
  if (S_ISDIR(st.st_mode)) return fail("is a folder", ErrorKind::kUnsupported);
  return fail("not a regular file", ErrorKind::kUnsupported);
}

}  // namespace

Result<std::shared_ptr<LocalFile>> LocalFile::open(const std::string& path) {
  // A NUL (from %00) would make the system open a shorter path than asked.
  if (path.find('\0') != std::string::npos) return fail("path contains a NUL byte", ErrorKind::kMalformed);
  // Look before opening: opening a FIFO or a device can block or act on it.
  struct stat before {};
  if (::stat(path.c_str(), &before) != 0) return fail(errno_error("stat", errno));
  TRY(require_regular(before));

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return fail(errno_error("open", errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(errno_error("fstat", err));
  }
  // The path may have been swapped between stat and open.
  if (auto r = require_regular(st); !r) {
    ::close(fd);
    return fail(r.error());
  }
  return std::shared_ptr<LocalFile>(new LocalFile(fd, static_cast<std::uint64_t>(st.st_size)));
}

LocalFile::~LocalFile() { ::close(fd_); }

Result<std::size_t> LocalFile::read_at(std::uint64_t offset, char* buf, std::size_t len) const {
  while (true) {
    ssize_t n = ::pread(fd_, buf, len, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(errno_error("read", errno));
  }
}

std::string local_file_error_text(std::string_view path, const Error& cause) {
  std::string text = "cannot read local file ";
  text.append(path);
  text.append(": ");
  text.append(cause.text());
  return text;
}

}  // namespace tobrin::platform
