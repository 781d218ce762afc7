// A ZIP archive written front to back, for a sink that never seeks.
//
// Every entry is deflated (method 8, the library's default level) and
// streamed: its local header carries zero CRC and sizes (flag bit 3) and a
// data descriptor with the CRC-32 and both sizes follows its data. Every
// entry carries the writer's one time stamp in the DOS time and date fields;
// there are no extra fields, no comments and no external attributes. Flag bit 11 marks a name that is not plain ASCII.
// Version needed and version made by are 2.0 on an MS-DOS host; ZIP64
// records appear only for an entry or a directory that passes the classic
// limits (such an entry says 4.5 in the central directory, and its
// descriptor carries 8-byte sizes when a size passes them).
//
// Entries are compressed by a BlockDeflater (side by side, for entries
// larger than one block). Output leaves through a 4096-byte buffer. After a failure every call
// returns that first error, unchanged; nothing is retried.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"
#include "unback/xlsx/block_deflater.h"

namespace tobrin::unback::xlsx {

// The DOS time and date fields of an entry: local time in two-second steps.
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  // A time outside the years the fields can hold (1980 to 2107) gives the
  // nearest end of that range.
  static DosTime local(std::chrono::system_clock::time_point when);
  bool operator==(const DosTime&) const = default;
};

class ZipWriter {
 public:
  inline static constexpr std::size_t kBufferSize = 4096;

  // `out` must outlive the writer; the writer never closes it. Every entry
  // is stamped with `stamp`, by default the time the writer is made.
  explicit ZipWriter(Writer& out, DosTime stamp = DosTime::local(std::chrono::system_clock::now()));
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Ends the open entry, if any, and starts a new one.
  Result<void> begin_entry(std::string_view name);
  // Adds bytes to the open entry.
  Result<void> write(ByteView data);
  // Ends the open entry, writes the central directory and flushes. Once.
  Result<void> close();

  // The values from which a field counts as too large for the classic form:
  // sizes and offsets (0xFFFFFFFF) and the entry count (0xFFFF). Lowered in
  // tests, so small archives take the ZIP64 paths.
  struct Limits {
    std::uint64_t four_bytes = 0xFFFFFFFFu;
    std::uint64_t entry_count = 0xFFFFu;
  };
  void set_limits_ForTesting(Limits limits) { limits_ = limits; }
  // Before the first entry.
  void set_deflate_workers_ForTesting(unsigned workers) { deflater_ = std::make_unique<BlockDeflater>(workers); }

 private:
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
  };
  Result<void> check_usable() const;
  Result<void> failed(Error e);
  Result<void> finish_entry();
  Result<void> emit_compressed(ByteView bytes);
  Result<void> emit(ByteView bytes);
  Result<void> flush_buffer();
  void write_central_entry(Bytes& out, const Entry& e) const;
  void write_directory_end(Bytes& out, std::uint64_t dir_offset, std::uint64_t dir_size) const;
  bool too_large(std::uint64_t v) const { return v >= limits_.four_bytes; }

  Writer& out_;
  DosTime stamp_;
  std::unique_ptr<BlockDeflater> deflater_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t used_ = 0;
  std::uint64_t offset_ = 0;  // bytes emitted so far, buffered ones included
  std::vector<Entry> entries_;
  std::optional<Entry> open_;
  std::optional<Error> error_;
  bool closed_ = false;
  Limits limits_;
};

}  // namespace tobrin::unback::xlsx
