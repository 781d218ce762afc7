// The client end of the HTTP/2 connection (prior knowledge, clear text) that
// carries XPC messages to the device's remote service directory.
//
// Ownership: the connection owns the stream from a successful create() on;
// close() closes it. Threads: any number of writers and readers; frames are
// read only by a reader that waits for data (under the read lock) on behalf
// of every stream; writers serialise on the write lock. Lock order: read
// before write. No time-outs of its own: set_deadline() puts one on the
// stream (a deadline in the past wakes a blocked reader).
//
// Bounds: a frame may carry at most kXpcConnMaxFrame payload bytes, data
// buffered for streams nobody reads is capped at kXpcConnMaxBuffered in all,
// and at most kXpcConnMaxStreams stream buffers exist; past either the read
// that met it fails (kMalformed).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "base/io.h"
#include "device/tunnel/http2.h"

namespace tobrin::device::tunnel {

inline constexpr std::uint32_t kXpcConnWindow = 1u << 20;
inline constexpr std::uint32_t kXpcConnMaxFrame = kXpcConnWindow;
inline constexpr std::size_t kXpcConnMaxBuffered = 16u << 20;
inline constexpr std::size_t kXpcConnMaxStreams = 64;

inline constexpr ErrorId kHttp2StreamReset{"http2: stream reset by peer"};
inline constexpr ErrorId kHttp2GoAway{"http2: connection closed by peer (GOAWAY)"};

class XpcConn;

// A reader-writer view of one stream; holds no data; the connection must outlive it.
class XpcStream final : public Reader, public Writer {
 public:
  XpcStream(XpcConn& conn, std::uint32_t stream_id) : conn_(conn), id_(stream_id) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<void> write(ByteView data) override;
  std::uint32_t id() const { return id_; }

 private:
  XpcConn& conn_;
  std::uint32_t id_;
};

class XpcConn {
 public:
  // Runs the opening exchange on the caller's thread, bounded by ctx (its
  // deadline on the stream, its stop wakes the exchange). On failure the
  // stream is closed and nothing remains.
  static Result<std::unique_ptr<XpcConn>> create(std::unique_ptr<Stream> stream,
                                                 const Context& ctx = {});
  ~XpcConn();
  XpcConn(const XpcConn&) = delete;
  XpcConn& operator=(const XpcConn&) = delete;

  // Closes the stream (wakes a blocked reader); no GOAWAY. Idempotent.
  void close();
  void set_deadline(Clock::time_point t);
  Stream& stream() { return *stream_; }

  XpcStream stream_view(std::uint32_t id) { return XpcStream(*this, id); }

  // Only streams 1 and 3 may be written; the first write opens the stream
  // with an empty HEADERS frame. Each write is one DATA frame.
  Result<void> write_stream(std::uint32_t id, ByteView data);
  // At least one byte of the stream's data (0 only for an empty destination).
  Result<std::size_t> read_stream(std::span<std::uint8_t> dst, std::uint32_t id);

  // Raw byte streams on streams of the caller's choice.
  Result<void> open_file_stream(std::uint32_t id);
  Result<void> write_stream_data(std::uint32_t id, ByteView data);
  Result<void> copy_file_stream(Writer& dst, std::uint32_t id, std::uint64_t size);
  // Bytes received so far travel with the error in `partial` when non-null.
  Result<Bytes> read_file_stream(std::uint32_t id, std::int64_t size, Bytes* partial = nullptr);

 private:
  explicit XpcConn(std::unique_ptr<Stream> stream);
  Result<void> handshake();
  Result<void> pump_frame();
  // Buffer of a stream, or null; streams_ is looked up under write_mu_.
  Bytes* buffer_for(std::uint32_t id, bool create);
  Result<void> take_buffered(std::size_t n);

  std::unique_ptr<Stream> stream_;
  Http2Framer framer_;
  std::mutex write_mu_;
  std::mutex read_mu_;
  std::atomic<bool> stream1_opened_{false};
  std::atomic<bool> stream3_opened_{false};
  Bytes stream1_;
  Bytes stream3_;
  std::map<std::uint32_t, Bytes> streams_;
  std::size_t buffered_ = 0;  // under read_mu_
  std::atomic<bool> closed_{false};
};

}  // namespace tobrin::device::tunnel
