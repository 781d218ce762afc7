// The application log's two halves: a size-rotating, compressing file writer,
// and the JSON-lines form of a record.
//
// RotatingFileWriter: appends lines to one live file. When a write would push
// the file past `max_bytes`, the file is renamed to
// "<stem>-<YYYY-MM-DD>T<HH-MM-SS>.<mmm><ext>" (local time), a new live file
// is started, and the rotated file is gzip-compressed on a background thread
// to "<rotated>.gz" (through a temporary file and a rename, so a crash never
// leaves a half-written .gz; the plain file is removed only after the rename).
// Rotated files beyond the `max_backups` newest, or older than `max_age` by
// the stamp in their names, are deleted. The folder and the file are created
// on the first write. Thread-safe: writes are serialised by one mutex; a line
// is never split across files.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/result.h"

namespace tobrin::core {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct RotationOptions {
  std::filesystem::path file;  // the live file, e.g. ~/tobrin/logs/tobrin.log
  std::uint64_t max_bytes = 1u << 20;
  std::size_t max_backups = 5;
  std::chrono::seconds max_age = std::chrono::hours(72);
  bool compress = true;
  WallClock clock;  // defaults to the system clock
};

class RotatingFileWriter {
 public:
  explicit RotatingFileWriter(RotationOptions options);
  // Waits for a running compression.
  ~RotatingFileWriter();
  RotatingFileWriter(const RotatingFileWriter&) = delete;
  RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;

  // Appends `line` (the caller adds the newline). Fails when the folder or the
  // file cannot be made or written; the next write tries again.
  Result<void> write(std::string_view line);

  // Blocks until queued compressions and clean-ups have finished (tests).
  void wait_idle();

  // "<stem>-<stamp><ext>" for a rotation at `t` (local time).
  std::string rotated_name(std::chrono::system_clock::time_point t) const;

 private:
  Result<void> open_locked();
  Result<void> rotate_locked();
  void background_loop();
  void compress_file(const std::filesystem::path& path);
  void prune();

  RotationOptions opt_;
  std::mutex mu_;
  int fd_ = -1;
  std::uint64_t size_ = 0;

  std::mutex bg_mu_;
  std::condition_variable bg_cv_;
  std::vector<std::filesystem::path> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::jthread worker_;
};

// One record as a JSON object on one line (no newline): "time" (local time,
// RFC 3339 with milliseconds and offset), "level", "msg", then the attributes
// in the caller's order. Invalid UTF-8 is replaced, never thrown on.
std::string format_json_record(const log::Record& record);

}  // namespace tobrin::core
