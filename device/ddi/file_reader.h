// A Reader over an open file (the image being uploaded); closes it on destruction.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::ddi {

class FileReader final : public Reader {
 public:
  static Result<std::unique_ptr<FileReader>> open(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("open " + path.string() + ": " + std::strerror(errno), ErrorKind::kIo);
    // The private constructor is out of reach of make_unique, hence the bare new. The descriptor
    // is checked by now, so the destructor has a real one to close.
    return std::unique_ptr<FileReader>(new FileReader(fd));
  }
  ~FileReader() override { ::close(fd_); }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // May give fewer bytes than buf holds. The end of the file comes back as an error, so a success
  // carries at least one byte.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return fail(end_of_stream_error());
      // A call interrupted by a signal has transferred nothing, so repeating it loses no data.
      if (errno != EINTR) return fail(std::string("read image: ") + std::strerror(errno), ErrorKind::kIo);
    }
  }

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tobrin::device::ddi
