#include "unback/export/export_file.h"

namespace tobrin::unback::export_ {

Result<ExportFile> ExportFile::create(const std::string& path) {
  return ExportFile(TRY(AtomicFileWriter::create(path, AtomicWriteMode{0644, false})));
}

Result<void> ExportFile::flush() {
  TRY(writer_.write(as_bytes(buffer_)));
  buffer_.clear();
  return {};
}

Result<void> ExportFile::commit() {
  TRY(flush());
  return writer_.commit();
}

}  // namespace tobrin::unback::export_
