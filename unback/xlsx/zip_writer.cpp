/*
 * Streams entries to a sink as a ZIP archive in one pass. begin_entry puts out a local header,
 * write feeds the deflater, whose output comes back through emit_compressed, and finish_entry ends
 * the stream with a data descriptor and keeps the entry's totals for the directory that close
 * builds. Headers, data and directory all go through emit, which fills one buffer and advances
 * offset_, so offset_ is the archive position even of bytes the sink has not received yet. An
 * error given to failed is stored, and check_usable returns it from later public calls.
 */
#include "unback/xlsx/zip_writer.h"

#include <zlib.h>

#include <ctime>

#include <algorithm>

namespace tobrin::unback::xlsx {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;

constexpr std::uint16_t kVersion20 = 20;  // MS-DOS host, deflate
constexpr std::uint16_t kVersion45 = 45;  // ZIP64
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;
constexpr std::uint16_t kFlagUtf8Name = 1u << 11;
constexpr std::uint32_t kMarker32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMarker16 = 0xFFFFu;
constexpr std::size_t kMaxNameLength = 0xFFFF;

bool is_ascii(std::string_view s) {
  // The cast matters where char is signed: there a byte such as 0xC3 is negative and would pass
  // the comparison as ASCII.
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The put helpers keep just the low bits of v, so a value that may not fit its field must be
// replaced by a marker before the call.
void put16(Bytes& out, std::uint64_t v) { append_le(out, static_cast<std::uint16_t>(v)); }
void put32(Bytes& out, std::uint64_t v) { append_le(out, static_cast<std::uint32_t>(v)); }
void put64(Bytes& out, std::uint64_t v) { append_le(out, v); }

}  // namespace

DosTime DosTime::local(std::chrono::system_clock::time_point when) {
  constexpr int kFirstYear = 1980, kLastYear = 2107;
  constexpr DosTime kFirst{0, (1 << 5) | 1};
  constexpr DosTime kLast{(23 << 11) | (59 << 5) | 29, ((kLastYear - kFirstYear) << 9) | (12 << 5) | 31};
  std::time_t secs = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  if (::localtime_r(&secs, &tm) == nullptr) return kFirst;
  // The year field holds an offset from 1980 in 7 bits, so 2025 is stored as 45 and 2107 as 127,
  // the largest. Seconds are halved to fit 5 bits: 31 becomes 15 and reads back as 30.
  const int year = tm.tm_year + 1900;
  if (year < kFirstYear) return kFirst;
  if (year > kLastYear) return kLast;
  const int sec = std::min(tm.tm_sec, 59);  // a leap second counts as the minute's last
  return {static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (sec / 2)),
          static_cast<std::uint16_t>(((year - kFirstYear) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday)};
}

ZipWriter::ZipWriter(Writer& out, DosTime stamp)
    : out_(out), stamp_(stamp), deflater_(std::make_unique<BlockDeflater>()) {}

// Destruction does not close the archive: without close() the buffered bytes stay behind and no
// directory is written.
ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::check_usable() const {
  // The stored error is tested before closed_, so a close() that failed halfway goes on reporting
  // its cause and not "already closed".
  if (error_) return fail(*error_);
  if (closed_) return fail("zip: archive already closed");
  return {};
}

Result<void> ZipWriter::failed(Error e) {
  // A sink failure stored by flush_buffer can arrive here again through write or finish_entry; the
  // one stored first stays.
  if (!error_) error_ = e;
  return fail(std::move(e));
}

Result<void> ZipWriter::flush_buffer() {
  if (used_ == 0) return {};
  auto r = out_.write(ByteView(buffer_.data(), used_));
  if (!r) return failed(std::move(r).error());
  used_ = 0;
  return {};
}

Result<void> ZipWriter::emit(ByteView bytes) {
  while (!bytes.empty()) {
    // A full buffer is flushed just before more bytes need room, not when it fills. 10000 bytes
    // into an empty buffer make two sink writes of 4096 and leave 1808 waiting for a later emit or
    // for close.
    if (used_ == buffer_.size()) TRY(flush_buffer());
    const std::size_t n = std::min(bytes.size(), buffer_.size() - used_);
    std::copy_n(bytes.data(), n, buffer_.data() + used_);
    used_ += n;
    offset_ += n;
    bytes = bytes.subspan(n);
  }
  return {};
}

Result<void> ZipWriter::emit_compressed(ByteView bytes) {
  open_->compressed += bytes.size();
  return emit(bytes);
}

Result<void> ZipWriter::begin_entry(std::string_view name) {
  TRY(check_usable());
  if (name.size() > kMaxNameLength) {
    return failed(Error("zip: entry name of " + std::to_string(name.size()) + " bytes is too long"));
  }
  // Must come before e.offset is taken: the previous entry's last data and its descriptor still
  // move offset_.
  if (open_) TRY(finish_entry());
  deflater_->begin();

  Entry e;
  e.name = std::string(name);
  e.flags = kFlagDataDescriptor | (is_ascii(name) ? 0 : kFlagUtf8Name);
  e.crc = static_cast<std::uint32_t>(crc32_z(0, nullptr, 0));
  e.offset = offset_;

  Bytes header;
  header.reserve(30 + name.size());
  put32(header, kLocalHeaderSignature);
  put16(header, kVersion20);
  put16(header, e.flags);
  put16(header, kMethodDeflate);
  put16(header, stamp_.time);
  put16(header, stamp_.date);
  put32(header, 0);  // CRC-32, in the descriptor
  put32(header, 0);  // compressed size, in the descriptor
  put32(header, 0);  // size, in the descriptor
  put16(header, name.size());
  put16(header, 0);  // extra field length
  append(header, name);
  open_ = std::move(e);
  return emit(header);
}

Result<void> ZipWriter::write(ByteView data) {
  TRY(check_usable());
  if (!open_) return failed(Error("zip: write without an entry"));
  // CRC and size cover the uncompressed input and are updated at once; the compressed total grows
  // in emit_compressed, perhaps during a later call.
  open_->crc = static_cast<std::uint32_t>(crc32_z(open_->crc, data.data(), data.size()));
  open_->size += data.size();
  auto r = deflater_->add(data, [this](ByteView b) { return emit_compressed(b); });
  if (!r) return failed(std::move(r).error());
  return {};
}

Result<void> ZipWriter::finish_entry() {
  // open_ must still hold the entry here, because the deflater's remaining output is added to
  // open_->compressed. It is moved out once both totals are final.
  auto r = deflater_->finish([this](ByteView b) { return emit_compressed(b); });
  if (!r) return failed(std::move(r).error());
  Entry e = std::move(*open_);
  open_.reset();

  Bytes descriptor;
  put32(descriptor, kDataDescriptorSignature);
  put32(descriptor, e.crc);
  // One large size widens both fields, which makes the descriptor 24 bytes long instead of 16.
  if (too_large(e.compressed) || too_large(e.size)) {
    put64(descriptor, e.compressed);
    put64(descriptor, e.size);
  } else {
    put32(descriptor, e.compressed);
    put32(descriptor, e.size);
  }
  entries_.push_back(std::move(e));
  return emit(descriptor);
}

void ZipWriter::write_central_entry(Bytes& out, const Entry& e) const {
  // The ZIP64 extra field holds, in this order, exactly the values whose
  // classic field carries the marker.
  Bytes extra;
  // The extra field puts the uncompressed size first, while the descriptor and the classic header
  // fields put the compressed size first.
  if (too_large(e.size)) put64(extra, e.size);
  if (too_large(e.compressed)) put64(extra, e.compressed);
  if (too_large(e.offset)) put64(extra, e.offset);
  const bool zip64 = !extra.empty();
  const std::uint16_t version = zip64 ? kVersion45 : kVersion20;

  put32(out, kCentralHeaderSignature);
  put16(out, version);  // made by, MS-DOS host
  put16(out, version);  // needed to extract
  put16(out, e.flags);
  put16(out, kMethodDeflate);
  put16(out, stamp_.time);
  put16(out, stamp_.date);
  put32(out, e.crc);
  put32(out, too_large(e.compressed) ? kMarker32 : e.compressed);
  put32(out, too_large(e.size) ? kMarker32 : e.size);
  put16(out, e.name.size());
  // The 4 added bytes are the extra field's own tag and length. With both sizes too large the
  // values take 16 bytes and the field 20.
  put16(out, zip64 ? extra.size() + 4 : 0);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, too_large(e.offset) ? kMarker32 : e.offset);
  append(out, e.name);
  if (zip64) {
    put16(out, kZip64ExtraTag);
    put16(out, extra.size());
    append(out, extra);
  }
}

void ZipWriter::write_directory_end(Bytes& out, std::uint64_t dir_offset, std::uint64_t dir_size) const {
  const std::uint64_t count = entries_.size();
  // Reaching the limit is enough, since a count of 0xFFFF in the classic field is itself the
  // marker.
  const bool many = count >= limits_.entry_count;
  if (many || too_large(dir_offset) || too_large(dir_size)) {
    // The ZIP64 end record directly follows the directory, so the directory's end is the offset
    // the locator needs.
    const std::uint64_t record_offset = dir_offset + dir_size;
    put32(out, kZip64EndSignature);
    // Counts the bytes after this field: two versions (4), two disk numbers (8), two counts (16),
    // then directory size and offset (16).
    put64(out, 44);  // size of the rest of this record
    put16(out, kVersion45);
    put16(out, kVersion45);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk of the directory
    put64(out, count);
    put64(out, count);
    put64(out, dir_size);
    put64(out, dir_offset);
    put32(out, kZip64LocatorSignature);
    put32(out, 0);  // disk of the ZIP64 end record
    put64(out, record_offset);
    put32(out, 1);  // disks in all
  }
  put32(out, kEndSignature);
  put16(out, 0);
  put16(out, 0);
  put16(out, many ? kMarker16 : count);
  put16(out, many ? kMarker16 : count);
  put32(out, too_large(dir_size) ? kMarker32 : dir_size);
  put32(out, too_large(dir_offset) ? kMarker32 : dir_offset);
  put16(out, 0);  // comment length
}

Result<void> ZipWriter::close() {
  TRY(check_usable());
  if (open_) TRY(finish_entry());
  closed_ = true;
  // Taken after the last entry's descriptor has been emitted, so it is where the directory begins.
  const std::uint64_t dir_offset = offset_;
  Bytes dir;
  for (const Entry& e : entries_) {
    write_central_entry(dir, e);
    // Passing the directory on in pieces keeps `dir` small however many entries there are; its
    // full size comes from offset_ afterwards.
    if (dir.size() >= kBufferSize) {
      TRY(emit(dir));
      dir.clear();
    }
  }
  TRY(emit(dir));
  const std::uint64_t dir_size = offset_ - dir_offset;
  Bytes end;
  write_directory_end(end, dir_offset, dir_size);
  TRY(emit(end));
  return flush_buffer();
}

}  // namespace tobrin::unback::xlsx
