// An export file being written: text is gathered in a bounded buffer and
// written through a temporary file beside the target, which takes the
// target's name only at commit() (mode 0644 less the umask). Dropped without
// commit(), nothing appears under the name and an existing file stays.
#pragma once

#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/result.h"

namespace tobrin::unback::export_ {

class ExportFile {
 public:
  static Result<ExportFile> create(const std::string& path);

  // The buffer the caller appends to; flush_if_full() after a unit of text.
  std::string& buffer() { return buffer_; }
  Result<void> flush_if_full() {
    if (buffer_.size() < kFlushAt) return {};
    return flush();
  }
  Result<void> commit();

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  explicit ExportFile(AtomicFileWriter writer) : writer_(std::move(writer)) { buffer_.reserve(kFlushAt + (kFlushAt >> 2)); }
  Result<void> flush();

  AtomicFileWriter writer_;
  std::string buffer_;
};

}  // namespace tobrin::unback::export_
