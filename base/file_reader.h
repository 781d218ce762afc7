// A Reader over a file opened read-only; closes it on destruction.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/io.h"
#include "base/result.h"

namespace tobrin {

class FileReader final : public Reader {
 public:
  // "open <path>: <reason>" on failure.
  static Result<std::unique_ptr<FileReader>> open(const std::filesystem::path& path);
  ~FileReader() override;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // At least one byte; end_of_stream_error() at the end, "read <path>: <reason>".
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  // Back to the first byte (for a second pass).
  Result<void> rewind();

 private:
  FileReader(int fd, std::string path) : fd_(fd), path_(std::move(path)), read_what_("read " + path_) {}
  int fd_;
  std::string path_;
  std::string read_what_;
};

}  // namespace tobrin
