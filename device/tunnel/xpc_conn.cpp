#include "device/tunnel/xpc_conn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "base/log.h"
#include "device/tunnel/deadline.h"

namespace tobrin::device::tunnel {
namespace {

constexpr std::uint32_t kSettingsMaxConcurrentStreams = 0x3;
constexpr std::uint32_t kSettingsInitialWindowSize = 0x4;
constexpr std::uint32_t kMaxConcurrentStreams = 100;
constexpr std::uint32_t kDefaultConnectionWindow = 65535;

Error stream_id_error(const char* op, std::uint32_t id) {
  return Error(fmt::format("xpc connection: {} on stream {} is not possible", op, id));
}

}  // namespace

Result<std::size_t> XpcStream::read(std::span<std::uint8_t> buf) { return conn_.read_stream(buf, id_); }
Result<void> XpcStream::write(ByteView data) { return conn_.write_stream(id_, data); }

XpcConn::XpcConn(std::unique_ptr<Stream> stream)
    : stream_(std::move(stream)), framer_(*stream_, *stream_, kXpcConnMaxFrame) {}

XpcConn::~XpcConn() { close(); }

Result<std::unique_ptr<XpcConn>> XpcConn::create(std::unique_ptr<Stream> stream, const Context& ctx) {
  std::unique_ptr<XpcConn> conn(new XpcConn(std::move(stream)));
  Result<void> r;
  {
    StreamDeadline bound(*conn->stream_, ctx);
    r = conn->handshake();
  }
  if (!r) return fail(std::move(r).error());  // the destructor closes the stream
  return conn;
}

Result<void> XpcConn::handshake() {
  TRY_WRAP(stream_->write(as_bytes(std::string_view(kHttp2ClientPreface, kHttp2ClientPrefaceSize))),
           "xpc connection: write preface");
  TRY_WRAP(framer_.write_settings({kSettingsMaxConcurrentStreams, kMaxConcurrentStreams,
                                   kSettingsInitialWindowSize, kXpcConnWindow}),
           "xpc connection: write settings");
  TRY_WRAP(framer_.write_window_update(0, kXpcConnWindow - kDefaultConnectionWindow),
           "xpc connection: write window update");
  const Http2Frame f = TRY_WRAP(framer_.read_frame(), "xpc connection: read first frame");
  if (f.type == kFrameSettings && (f.flags & kFlagAck) == 0) {
    TRY_WRAP(framer_.write_settings_ack(), "xpc connection: acknowledge settings");
  }
  return {};
}

void XpcConn::close() {
  if (!closed_.exchange(true)) stream_->close();
}

void XpcConn::set_deadline(Clock::time_point t) { stream_->set_deadline(t); }

Bytes* XpcConn::buffer_for(std::uint32_t id, bool create) {
  if (id == 1) return &stream1_;
  if (id == 3) return &stream3_;
  std::lock_guard lock(write_mu_);
  auto it = streams_.find(id);
  if (it != streams_.end()) return &it->second;
  if (!create || streams_.size() >= kXpcConnMaxStreams) return nullptr;
  return &streams_[id];
}

Result<void> XpcConn::write_stream(std::uint32_t id, ByteView data) {
  std::lock_guard lock(write_mu_);
  std::atomic<bool>* opened = id == 1 ? &stream1_opened_ : id == 3 ? &stream3_opened_ : nullptr;
  if (opened == nullptr) return fail(stream_id_error("write", id));
  bool expected = false;
  if (opened->compare_exchange_strong(expected, true)) TRY(framer_.write_empty_headers(id));
  return framer_.write_data(id, data);
}

Result<void> XpcConn::take_buffered(std::size_t n) {
  if (buffered_ + n > kXpcConnMaxBuffered) {
    return fail(Error(fmt::format("xpc connection: more than {} bytes buffered", kXpcConnMaxBuffered),
                      ErrorKind::kMalformed));
  }
  buffered_ += n;
  return {};
}

Result<std::size_t> XpcConn::read_stream(std::span<std::uint8_t> dst, std::uint32_t id) {
  std::lock_guard lock(read_mu_);
  Bytes* buf = buffer_for(id, false);
  if (buf == nullptr) return fail(stream_id_error("read", id));
  while (buf->empty()) TRY(pump_frame());
  const std::size_t n = std::min(dst.size(), buf->size());
  std::memcpy(dst.data(), buf->data(), n);
  buf->erase(buf->begin(), buf->begin() + static_cast<std::ptrdiff_t>(n));
  buffered_ -= n;
  return n;
}

Result<void> XpcConn::pump_frame() {
  const Http2Frame f = TRY(framer_.read_frame());
  if (log::min_level() <= log::Level::kDebug) {
    log::debug("xpc connection: frame received", {{"type", std::to_string(f.type)},
                                                   {"stream", std::to_string(f.stream_id)},
                                                   {"flags", fmt::format("0x{:02x}", f.flags)},
                                                   {"len", std::to_string(f.length)}});
  }
  switch (f.type) {
    case kFrameData: {
      Bytes* buf = buffer_for(f.stream_id, true);
      if (buf == nullptr) {
        return fail(Error(fmt::format("xpc connection: data on stream {} past the limit of {} streams",
                                      f.stream_id, kXpcConnMaxStreams),
                          ErrorKind::kMalformed));
      }
      TRY(take_buffered(f.payload.size()));
      append(*buf, f.payload);
      if (f.length != 0) {
        std::lock_guard lock(write_mu_);
        TRY(framer_.write_window_update(0, f.length));
        TRY(framer_.write_window_update(f.stream_id, f.length));
      }
      return {};
    }
    case kFrameRstStream:
      return fail(Error(fmt::format("{} (stream {})", kHttp2StreamReset.name, f.stream_id),
                        ErrorKind::kRefused)
                      .with_id(kHttp2StreamReset));
    case kFrameSettings:
      if ((f.flags & kFlagAck) != 0) return {};
      {
        std::lock_guard lock(write_mu_);
        return framer_.write_settings_ack();
      }
    case kFrameGoAway:
      return fail(Error(kHttp2GoAway, ErrorKind::kEndOfStream));
    default:
      // HEADERS, PRIORITY, PUSH_PROMISE, PING (never answered),
      // WINDOW_UPDATE (no send window) and unknown types pass without effect.
      return {};
  }
}

Result<void> XpcConn::open_file_stream(std::uint32_t id) {
  if (id != 1 && id != 3) {
    std::lock_guard lock(write_mu_);
    if (!streams_.contains(id)) {
      if (streams_.size() >= kXpcConnMaxStreams) return fail(stream_id_error("open", id));
      streams_[id];
    }
    return framer_.write_empty_headers(id);
  }
  std::lock_guard lock(write_mu_);
  return framer_.write_empty_headers(id);
}

Result<void> XpcConn::write_stream_data(std::uint32_t id, ByteView data) {
  std::lock_guard lock(write_mu_);
  return framer_.write_data(id, data);
}

Result<void> XpcConn::copy_file_stream(Writer& dst, std::uint32_t id, std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(INT64_MAX)) {
    return fail(fmt::format("xpc connection: copy size {} is too large", size));
  }
  std::lock_guard lock(read_mu_);
  Bytes* buf = buffer_for(id, false);
  if (buf == nullptr) return fail(stream_id_error("copy", id));
  std::uint64_t copied = 0;
  while (copied < size) {
    if (buf->empty()) {
      TRY(pump_frame());
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf->size(), size - copied));
    auto r = dst.write(ByteView(*buf).first(n));
    buf->erase(buf->begin(), buf->begin() + static_cast<std::ptrdiff_t>(n));
    buffered_ -= n;
    copied += n;
    TRY(std::move(r));
  }
  return {};
}

Result<Bytes> XpcConn::read_file_stream(std::uint32_t id, std::int64_t size, Bytes* partial) {
  if (size < 0) return fail(fmt::format("xpc connection: read size {} is negative", size));
  Bytes out;
  // Reserve no more than a frame's worth up front: the size is the caller's
  // word, the bytes are the peer's.
  out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(size, kXpcConnMaxFrame)));
  BytesWriter w(out);
  auto r = copy_file_stream(w, id, static_cast<std::uint64_t>(size));
  if (!r) {
    if (partial != nullptr) *partial = std::move(out);
    return fail(std::move(r).error());
  }
  return out;
}

}  // namespace tobrin::device::tunnel
