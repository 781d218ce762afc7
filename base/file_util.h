// Whole-file reads, and whole-file writes that never leave a half-written file: the bytes go to a
// temporary file beside the target (same folder, so the rename stays on one
// file system), are flushed to disk, and the temporary is renamed over the
// target; the folder is then flushed too, so the new name survives a crash.
// On any failure the temporary is removed and the target is as before.
// Blocking; errors are ErrorKind::kIo and name the file and the system's reason.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "base/unique_fd.h"

namespace tobrin {

struct AtomicWriteMode {
  unsigned bits = 0666;
  // false: `bits` are given to the new file and the umask still applies;
  // true: the file ends with exactly `bits`, whatever the umask.
  bool exact = false;
  // false: commit() leaves the data to the system's write-back; for a batch of
  // files that is flushed once with sync_file_system().
  bool sync = true;
};

// Puts everything written to the file system holding `path` on disk.
Result<void> sync_file_system(const std::filesystem::path& path);

// How many flushes to disk (a file's, a folder's, a file system's) the
// writers here have asked for in this process.
std::uint64_t disk_flushes_ForTesting();

// The same write in pieces, for output too large to hold at once. Nothing
// appears under the target's name before commit() has succeeded; destroyed
// without that (a failed write, or an early return), the temporary is
// removed. write() and commit() fail at once after an earlier failure.
class AtomicFileWriter final : public Writer {
 public:
  static Result<AtomicFileWriter> create(const std::filesystem::path& path, AtomicWriteMode mode = {});
  // Through a temporary the caller names: in the target's folder, not yet there.
  static Result<AtomicFileWriter> create_through(const std::filesystem::path& path, std::filesystem::path temp,
                                                 AtomicWriteMode mode = {});
  // The file `name` in the open folder `dir` (held until commit), shown in
  // messages as `shown`; nothing is resolved through a path again.
  static Result<AtomicFileWriter> create_in(UniqueFd dir, std::string name, std::filesystem::path shown,
                                            AtomicWriteMode mode = {});
  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter() override;

  Result<void> write(ByteView data) override;
  // The rest of the open file `in` (copy_file_bytes); a failure to read it
  // is `read_what: <reason>`, and the temporary goes as after a failed write.
  Result<void> copy_from(int in, std::string_view read_what);
  // Sets the mode, flushes to disk, renames over the target.
  Result<void> commit();
  // The temporary's descriptor, for bytes the kernel copies in; -1 once
  // committed or discarded.
  int fd() const { return fd_; }

 private:
  AtomicFileWriter(int fd, std::filesystem::path path, std::filesystem::path tmp, AtomicWriteMode mode)
      : fd_(fd), path_(std::move(path)), tmp_(std::move(tmp)), mode_(mode) {}
  void discard();
  int dir_fd() const;
  std::string shown(const std::filesystem::path& p) const;

  int fd_ = -1;  // -1 once committed or discarded
  std::filesystem::path path_;  // with dir_: a name in it
  std::filesystem::path tmp_;
  AtomicWriteMode mode_;
  UniqueFd dir_;  // not open: the paths are the host's
  std::filesystem::path shown_dir_;
};

Result<void> write_file_atomic(const std::filesystem::path& path, ByteView bytes,
                               AtomicWriteMode mode = {});
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes, AtomicWriteMode mode = {});
// The same through a temporary file the caller names (it must lie in the
// target's folder and not exist yet); on failure it is removed.
Result<void> write_file_atomic_through(const std::filesystem::path& path, const std::filesystem::path& temp,
                                       ByteView bytes, AtomicWriteMode mode = {});

// An open file descriptor, closed when the File is destroyed. Reads and
// writes retry EINTR; errors are kIo and name the file.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // open(2) with O_CLOEXEC added. ENOENT fails with kNotFound.
  static Result<File> open(const std::filesystem::path& path, int flags, unsigned mode = 0666);
  // Takes ownership of an open descriptor.
  static File adopt(int fd, std::filesystem::path path);

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

  // Up to `len` bytes; 0 at the end of the file.
  Result<std::size_t> read(char* buf, std::size_t len);
  Result<void> write_all(std::string_view data);
  Result<void> sync();
  // Closes now and reports close(2)'s error; later calls do nothing.
  Result<void> close();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// A Writer behind a write buffer of fixed capacity: data is gathered until
// the buffer is full (larger writes go through at once) or flush() is called.
class BufferedWriter {
 public:
  BufferedWriter(Writer& out, std::size_t capacity);
  Result<void> write(std::string_view data);
  Result<void> flush();

 private:
  Writer& out_;
  std::string buf_;
  std::size_t capacity_;
};

// The rest of `in`, from its offset, appended to `out` at its offset. The
// kernel copies where it can, without a trip through this process; otherwise
// (or once it fails) a buffer does, so a failure is named as the side that
// failed: `read_what: <reason>` or `write_what: <reason>`. On failure `out`
// holds part of the bytes: the caller discards it.
Result<void> copy_file_bytes(int in, int out, std::string_view read_what, std::string_view write_what);

// ".tmp-" and 8 random hex digits: the name of a temporary beside its target.
std::string temp_suffix();

// Removes `path` and everything below it, folders walked by descriptor and
// links never followed; a missing path is no error. What cannot go is
// skipped; the first failure is returned after the rest went.
Result<void> remove_tree(const std::filesystem::path& path);

// The whole file; fails when it cannot be opened or read.
Result<std::string> read_file(const std::filesystem::path& path);
// The whole file as bytes; nullopt when it does not exist.
Result<std::optional<Bytes>> read_file_if_exists(const std::filesystem::path& path);

}  // namespace tobrin
