// File contents in both directions, as raw records outside the message
// framing: name records (4-byte big-endian length, then the name) and chunks
// (4-byte length counting the code byte, the code, then data).
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "base/sys_call.h"
#include "device/plist_fields.h"
#include "device/backup/backup_words.h"
#include "device/backup/debug_log.h"
#include "device/backup/device_link.h"

namespace tobrin::device::backup {

namespace w = words;
using plist::Array;
using plist::Dictionary;
using plist::Value;

namespace {

constexpr std::uint8_t kEndRecord[4] = {0, 0, 0, 0};
constexpr std::uint8_t kFileEndChunk[5] = {0, 0, 0, 1, w::kChunkSuccess};

}  // namespace

Result<std::string> DeviceLinkConn::read_length_prefixed_string() {
  std::uint8_t len_bytes[4];
  TRY(read_full(reader_, len_bytes));
  std::uint32_t len = load_be<std::uint32_t>(len_bytes);
  if (len == 0) return std::string();
  if (len > w::kMaxNameRecord)
    return fail("device link: name record of " + std::to_string(len) + " bytes is longer than " +
                    std::to_string(w::kMaxNameRecord),
                ErrorKind::kMalformed);
  std::string out(len, '\0');
  TRY(read_full(reader_, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
  return out;
}

Result<void> DeviceLinkConn::discard(std::size_t n) {
  while (n > 0) n -= TRY(reader_.read_view(n)).size();
  return {};
}

Result<void> DeviceLinkConn::handle_receive_files(const Array&) {
  // The device may hang up between messages, never inside an upload: its
  // files would be incomplete, so the end of the stream here is unexpected.
  auto r = receive_files();
  if (r || !r.error().is_end_of_stream()) return r;
  return fail_wrap(r.error().text(), unexpected_end_error());
}

Result<void> DeviceLinkConn::receive_files() {
  FolderCache folders;
  for (;;) {
    auto device_name = read_length_prefixed_string();
    if (!device_name) {
      if (backup_debug_log_on()) backup_debug_logf("upload: read file name: " + device_name.error().text());
      return fail_wrap("device link: receive files: read file name", std::move(device_name).error());
    }
    if (device_name->empty()) return send_status_response(w::kStatusOk, "");
    auto host_name = TRY_WRAP(read_length_prefixed_string(), "device link: receive files: read host name");
    if (backup_debug_log_on()) backup_debug_logf("upload " + *device_name + " -> " + host_name);
    TRY(receive_one_file(*device_name, host_name, folders));
  }
}

namespace {

// Chunk data bound for one file, as views of the reader's buffer: the data
// of the chunks that arrived together goes out in one write, straight from
// where it was read. Flush before the buffer may be refilled.
class FileGather {
 public:
  explicit FileGather(PendingFile* file) : file_(file) {}
  Result<void> add(ByteView data) {
    if (file_ == nullptr) return {};
    if (count_ == kMaxPieces) TRY(flush());
    pieces_[count_++] = iovec{const_cast<std::uint8_t*>(data.data()), data.size()};
    return {};
  }
  Result<void> flush() {
    if (count_ == 0) return {};
    return file_->write(std::span(pieces_, std::exchange(count_, 0)));
  }

 private:
  static constexpr std::size_t kMaxPieces = 64;
  PendingFile* file_;
  iovec pieces_[kMaxPieces];
  std::size_t count_ = 0;
};

}  // namespace

Result<void> DeviceLinkConn::receive_one_file(const std::string& device_name, const std::string& host_name,
                                              FolderCache& folders) {
  bool accepted = upload_filter_accepts(upload_filter_, device_name, host_name);
  std::optional<PendingFile> file;
  std::string shown = host_name;
  if (accepted) {
    HostPath target = TRY(tree_.resolve(host_name));
    file.emplace(TRY(PendingFile::create(tree_, target, &folders)));
    shown = file->display();
  }
  FileGather out(file ? &*file : nullptr);
  std::uint64_t count = 0;
  for (;;) {
    std::uint8_t header[w::kChunkHeaderSize];
    if (reader_.buffered() < sizeof header) TRY(out.flush());
    TRY_WRAP(read_full(reader_, header), "device link: receive " + shown + ": read chunk header");
    std::uint32_t n = load_be<std::uint32_t>(header);
    std::uint8_t code = header[4];
    if (n == 0) return fail("device link: receive " + shown + ": chunk of length 0", ErrorKind::kMalformed);
    if (code == w::kChunkSuccess) break;
    if (code == w::kChunkLocalError || code == w::kChunkRemoteError) {
      // The device gave up on this file; what arrived stays.
      TRY(out.flush());
      (void)discard(n - 1);  // a stream that broke here fails the next read
      break;
    }
    if (code != w::kChunkFileData)
      return fail("device link: receive " + shown + ": unknown chunk code " + std::to_string(code), ErrorKind::kMalformed);
    std::size_t left = n - 1;
    while (left > 0) {
      if (reader_.buffered() == 0) TRY(out.flush());
      auto got = reader_.read_view(left);
      if (!got) return fail_wrap("device link: receive " + shown + ": read file data", std::move(got).error());
      TRY(out.add(*got));
      left -= got->size();
    }
    count += n - 1;
  }
  TRY(out.flush());
  if (file) TRY(file->commit());
  if (backup_debug_log_on())
    backup_debug_logf(std::string(accepted ? "stored " : "dropped ") + std::to_string(count) + " bytes: " + shown);
  return {};
}

Result<void> DeviceLinkConn::handle_send_files(const Array& m) {
  if (m.items.size() < 2) {
    (void)write_raw(kEndRecord);  // a broken stream fails the status answer that follows
    return send_status_response(w::kStatusOk, "");
  }
  static const Array kNone;
  const auto* names = m.items[1].get_if<Array>();
  if (names == nullptr) names = &kNone;
  FolderCache folders(Create::kNo);
  // One write per chunk, the file's name record before its first chunk and
  // the end chunk after its last: [name record][header][data][end chunk].
  Bytes buf;
  Dictionary failures;
  for (const auto& item : names->items) {
    const auto* s = item.get_if<plist::String>();
    std::string name = s == nullptr ? std::string() : s->value;
    const std::size_t record_size = 4 + name.size();
    if (buf.size() < record_size + w::kChunkHeaderSize + w::kSendChunkData + sizeof kFileEndChunk)
      buf.resize(record_size + w::kChunkHeaderSize + w::kSendChunkData + sizeof kFileEndChunk);
    store_be(buf.data(), name.size(), 4);
    std::memcpy(buf.data() + 4, name.data(), name.size());
    auto path = tree_.resolve(name);
    auto fd = path ? tree_.open_read(*path, &folders) : Result<UniqueFd>(fail(std::move(path).error()));
    if (!fd) {
      Dictionary entry;
      put(entry, w::kFileErrorString, plist::make_string(fd.error().text()));
      put(entry, w::kFileErrorCodeKey, plist::make_int(w::kFileErrorCode));
      if (Value* old = failures.find(name)) *old = Value(std::move(entry));
      else failures.add(name, Value(std::move(entry)));
      TRY(write_raw(ByteView(buf.data(), record_size)));
      TRY(write_raw(build_error_chunk(fd.error().text())));
      if (backup_debug_log_on()) backup_debug_logf("download " + name + " failed: " + fd.error().text());
      continue;
    }
    std::uint64_t count = 0;
    int in = fd->get();
    const std::string what = "device link: send " + tree_.display(*path) + ": read";
    std::size_t start = record_size;  // where this write's chunk begins
    for (bool end = false; !end;) {
      std::uint8_t* data = buf.data() + start + w::kChunkHeaderSize;
      std::size_t got = 0;
      while (got < w::kSendChunkData) {
        auto n = TRY(sys_call(what, [&] { return ::read(in, data + got, w::kSendChunkData - got); }));
        if (n == 0) {
          end = true;
          break;
        }
        got += static_cast<std::size_t>(n);
      }
      std::size_t size = start;
      if (got > 0) {
        store_be(buf.data() + start, static_cast<std::uint64_t>(got) + 1, 4);
        buf[start + 4] = w::kChunkFileData;
        size += w::kChunkHeaderSize + got;
      }
      if (end) {
        std::memcpy(buf.data() + size, kFileEndChunk, sizeof kFileEndChunk);
        size += sizeof kFileEndChunk;
      }
      TRY(write_raw(ByteView(buf.data(), size)));
      count += got;
      start = 0;
    }
    fd->reset();
    if (backup_debug_log_on()) backup_debug_logf("download " + name + ": " + std::to_string(count) + " bytes");
  }
  TRY(write_raw(kEndRecord));
  if (failures.size() == 0) return send_status_response(w::kStatusOk, "");
  return send_status_response(w::kStatusMultiStatus, w::kMultiStatus, Value(Array{{Value(std::move(failures))}}));
}

}  // namespace tobrin::device::backup
