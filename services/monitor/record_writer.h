// One monitor session's samples on disk: a JSON-lines part file per stream
// in a private working folder (data folder/monitor-parts/p-<pid>-s-<seq>),
// merged at the end into the record file, one JSON object:
//   {<meta entries, each "key":value + LF, joined by ","> ,"system":[...],
//    "gpu":[...],"network":[...],"energy":[...],"core":[...]}
// (streams that never got a sample are absent). The merge copies the part
// lines without parsing them, in constant memory, and writes the record
// under a temporary name that is renamed into place when complete.
//
// Thread-safe: one mutex serialises every operation. A closed writer
// refuses appends, so nothing re-creates the working folder after close().
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/result.h"

namespace tobrin::services::monitor {

inline constexpr std::size_t kPartBufferSize = 65536;
inline constexpr std::size_t kMergeBufferSize = 1048576;

class RecordWriter {
 public:
  // A writer on a new working folder with its owner marker (naming
  // `record_dir`, "" when none). Never fails: a marker that cannot be
  // written is logged, and the folder is then made by the first append.
  static std::shared_ptr<RecordWriter> open(std::string_view record_dir);
  // The same on a given working folder (tests).
  static std::shared_ptr<RecordWriter> open_at(std::filesystem::path dir, std::string_view record_dir);
  ~RecordWriter();

  // Encodes `value` as one line of the stream `kind`'s part file (created
  // on the first sample, retried on the next one when that failed) and
  // flushes it. Errors are returned; the sample is then lost.
  Result<void> append(std::string_view kind, const nlohmann::json& value);
  // JSON bytes encoded into the streams so far (line feeds included).
  std::int64_t bytes() const;
  // Samples per stream.
  std::map<std::string, int> counts() const;
  // Merges the meta entries (a JSON object) and the streams into `path`.
  // The first error is returned; `path` is then untouched.
  Result<void> write_file(const std::filesystem::path& path, const nlohmann::json& meta);
  // Closes the part files and removes the working folder (and the parts
  // root when that is left empty). Errors are ignored.
  void close();

  const std::filesystem::path& dir() const { return dir_; }

 private:
  struct Stream {
    File file;
    std::string line;
    int count = 0;
  };
  explicit RecordWriter(std::filesystem::path dir) : dir_(std::move(dir)) {}
  Result<Stream*> stream_locked(std::string_view kind);

  mutable std::mutex mu_;
  std::filesystem::path dir_;
  std::map<std::string, Stream, std::less<>> streams_;
  std::int64_t bytes_ = 0;
  bool closed_ = false;
};

// Copies a part file into `out` as a bracketed, comma-joined list of its
// non-empty lines (trailing CR and LF removed).
Result<void> copy_part_lines(BufferedWriter& out, const std::filesystem::path& part);

}  // namespace tobrin::services::monitor
