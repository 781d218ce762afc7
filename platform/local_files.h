// The local-file handler: the page loads files from this machine's disk by
// requesting their absolute path as the URL path (/home/a/b.png). It reads
// any file the user's account can read, but only regular files: a device, a
// FIFO, a socket or a folder is refused, so a request can neither hang on
// /dev/zero nor block on a pipe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::platform {

// An open regular file, ready to stream. Owns its descriptor.
class LocalFile {
 public:
  // Opens `path` (followed through symbolic links) for reading when it names a
  // regular file. Errors: kNotFound for a missing path, kUnsupported for
  // anything that is not a regular file, kMalformed for a path with a NUL
  // byte, kIo for other failures. Never blocks
  // on special files: they are refused before they are opened.
  static Result<std::shared_ptr<LocalFile>> open(const std::string& path);

  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;
  ~LocalFile();

  std::uint64_t size() const { return size_; }
  // Reads up to `len` bytes at `offset`; 0 at the end. Retries EINTR.
  Result<std::size_t> read_at(std::uint64_t offset, char* buf, std::size_t len) const;

 private:
  LocalFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// The 400 answer's body for a path that cannot be served.
std::string local_file_error_text(std::string_view path, const Error& cause);

}  // namespace tobrin::platform
