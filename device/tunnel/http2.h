// HTTP/2 frames (the 9-byte header and frame boundaries) on one byte stream,
// and the few frames the XPC connection sends. No preface, no header
// compression, no stream state, no flow-control accounting: callers decide
// what to send and what received frames mean.
//
// Concurrency: no lock. One reader and one writer may run at once; two reads
// or two writes must not overlap. Errors of the stream pass through
// unchanged; only a short payload adds kHttp2PayloadRead and the length.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::tunnel {

inline constexpr std::uint8_t kFrameData = 0x0;
inline constexpr std::uint8_t kFrameHeaders = 0x1;
inline constexpr std::uint8_t kFramePriority = 0x2;
inline constexpr std::uint8_t kFrameRstStream = 0x3;
inline constexpr std::uint8_t kFrameSettings = 0x4;
inline constexpr std::uint8_t kFramePushPromise = 0x5;
inline constexpr std::uint8_t kFramePing = 0x6;
inline constexpr std::uint8_t kFrameGoAway = 0x7;
inline constexpr std::uint8_t kFrameWindowUpdate = 0x8;
inline constexpr std::uint8_t kFrameContinuation = 0x9;

inline constexpr std::uint8_t kFlagAck = 0x1;
inline constexpr std::uint8_t kFlagEndStream = 0x1;
inline constexpr std::uint8_t kFlagEndHeaders = 0x4;

inline constexpr std::size_t kFrameHeaderSize = 9;
inline constexpr std::uint32_t kMaxFramePayload = 0xFFFFFF;

inline constexpr char kHttp2ClientPreface[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::size_t kHttp2ClientPrefaceSize = 24;

inline constexpr ErrorId kHttp2PayloadRead{"http2: frame payload read failed"};

struct Http2FrameHeader {
  std::uint32_t length = 0;
  std::uint8_t type = 0;
  std::uint8_t flags = 0;
  std::uint32_t stream_id = 0;
};

struct Http2Frame : Http2FrameHeader {
  // A view into the framer's buffer: valid until the next read_frame.
  ByteView payload;
};

class Http2Framer {
 public:
  // Neither end is owned. `max_payload` refuses (kMalformed, nothing read
  // past the header) a frame that announces more.
  Http2Framer(Reader& reader, Writer& writer, std::uint32_t max_payload = kMaxFramePayload)
      : reader_(reader), writer_(writer), max_payload_(max_payload) {}

  Result<Http2Frame> read_frame();

  // Header and payload go out as two writes (one for an empty payload).
  Result<void> write_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream_id,
                           ByteView payload);
  // Values taken as pairs: identifier, value, ...; an odd count is refused.
  Result<void> write_settings(std::span<const std::uint32_t> values);
  Result<void> write_settings(std::initializer_list<std::uint32_t> values) {
    return write_settings(std::span<const std::uint32_t>(values.begin(), values.size()));
  }
  Result<void> write_settings_ack();
  Result<void> write_window_update(std::uint32_t stream_id, std::uint32_t increment);
  Result<void> write_empty_headers(std::uint32_t stream_id);
  Result<void> write_data(std::uint32_t stream_id, ByteView data);

 private:
  Reader& reader_;
  Writer& writer_;
  std::uint32_t max_payload_;
  Bytes buffer_;
};

}  // namespace tobrin::device::tunnel
