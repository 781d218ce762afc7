#include "base/file_reader.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/sys_call.h"

namespace tobrin {

Result<std::unique_ptr<FileReader>> FileReader::open(const std::filesystem::path& path) {
  int fd = TRY(sys_call("open " + path.string(), [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  return std::unique_ptr<FileReader>(new FileReader(fd, path.string()));
}

FileReader::~FileReader() { ::close(fd_); }

Result<std::size_t> FileReader::read(std::span<std::uint8_t> buf) {
  auto n = TRY(sys_call(read_what_, [&] { return ::read(fd_, buf.data(), buf.size()); }));
  if (n == 0) return fail(end_of_stream_error());
  return static_cast<std::size_t>(n);
}

Result<void> FileReader::rewind() {
  TRY(sys_call("seek " + path_, [&] { return ::lseek(fd_, 0, SEEK_SET); }));
  return {};
}

}  // namespace tobrin
