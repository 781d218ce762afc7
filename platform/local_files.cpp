#include "platform/local_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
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

struct TypeEntry {
  std::string_view ext;
  std::string_view type;
};

constexpr std::array kTypes{
    TypeEntry{"html", "text/html; charset=utf-8"},
    TypeEntry{"htm", "text/html; charset=utf-8"},
    TypeEntry{"css", "text/css; charset=utf-8"},
    TypeEntry{"js", "text/javascript; charset=utf-8"},
    TypeEntry{"mjs", "text/javascript; charset=utf-8"},
    TypeEntry{"json", "application/json"},
    TypeEntry{"txt", "text/plain; charset=utf-8"},
    TypeEntry{"log", "text/plain; charset=utf-8"},
    TypeEntry{"csv", "text/csv; charset=utf-8"},
    TypeEntry{"xml", "application/xml"},
    TypeEntry{"plist", "application/xml"},
    TypeEntry{"ics", "text/calendar; charset=utf-8"},
    TypeEntry{"vcf", "text/vcard; charset=utf-8"},
    TypeEntry{"png", "image/png"},
    TypeEntry{"jpg", "image/jpeg"},
    TypeEntry{"jpeg", "image/jpeg"},
    TypeEntry{"gif", "image/gif"},
    TypeEntry{"webp", "image/webp"},
    TypeEntry{"bmp", "image/bmp"},
    TypeEntry{"ico", "image/x-icon"},
    TypeEntry{"svg", "image/svg+xml"},
    TypeEntry{"heic", "image/heic"},
    TypeEntry{"heif", "image/heif"},
    TypeEntry{"tif", "image/tiff"},
    TypeEntry{"tiff", "image/tiff"},
    TypeEntry{"mp4", "video/mp4"},
    TypeEntry{"m4v", "video/mp4"},
    TypeEntry{"mov", "video/quicktime"},
    TypeEntry{"webm", "video/webm"},
    TypeEntry{"mp3", "audio/mpeg"},
    TypeEntry{"m4a", "audio/mp4"},
    TypeEntry{"aac", "audio/aac"},
    TypeEntry{"wav", "audio/wav"},
    TypeEntry{"ogg", "audio/ogg"},
    TypeEntry{"opus", "audio/ogg"},
    TypeEntry{"amr", "audio/amr"},
    TypeEntry{"caf", "audio/x-caf"},
    TypeEntry{"pdf", "application/pdf"},
    TypeEntry{"zip", "application/zip"},
    TypeEntry{"gz", "application/gzip"},
};

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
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

std::string_view content_type_for(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot != std::string_view::npos && dot + 1 < name.size()) {
    std::string_view ext = name.substr(dot + 1);
    for (const TypeEntry& e : kTypes) {
      if (iequals(e.ext, ext)) return e.type;
    }
  }
  return "application/octet-stream";
}

std::string local_file_error_text(std::string_view path, const Error& cause) {
  std::string text = "cannot read local file ";
  text.append(path);
  text.append(": ");
  text.append(cause.text());
  return text;
}

}  // namespace tobrin::platform
