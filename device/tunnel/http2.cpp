#include "device/tunnel/http2.h"

#include <fmt/format.h>

namespace tobrin::device::tunnel {

Result<Http2Frame> Http2Framer::read_frame() {
  std::uint8_t h[kFrameHeaderSize];
  TRY(read_full(reader_, h));
  Http2Frame f;
  f.length = static_cast<std::uint32_t>(load_be(h, 3));
  f.type = h[3];
  f.flags = h[4];
  f.stream_id = static_cast<std::uint32_t>(load_be(h + 5, 4)) & 0x7FFFFFFF;
  if (f.length > max_payload_) {
    return fail(Error(fmt::format("http2: frame of type {} announces {} payload bytes, limit {}",
                                  f.type, f.length, max_payload_),
                      ErrorKind::kMalformed));
  }
  buffer_.clear();
  // Grow with what arrives, not with what the header announces.
  constexpr std::size_t kStep = 64 * 1024;
  while (buffer_.size() < f.length) {
    const std::size_t at = buffer_.size();
    buffer_.resize(at + std::min<std::size_t>(kStep, f.length - at));
    auto r = read_full(reader_, std::span(buffer_).subspan(at));
    if (!r) {
      Error cause = std::move(r).error();
      if (cause.is_end_of_stream() && cause.root_kind() == ErrorKind::kEndOfStream && at > 0) {
        cause = unexpected_end_error();
      }
      buffer_.clear();
      return fail(Error::wrap(fmt::format("{} (length {})", kHttp2PayloadRead.name, f.length),
                              std::move(cause))
                      .with_id(kHttp2PayloadRead));
    }
  }
  f.payload = buffer_;
  return f;
}

Result<void> Http2Framer::write_frame(std::uint8_t type, std::uint8_t flags,
                                      std::uint32_t stream_id, ByteView payload) {
  if (payload.size() > kMaxFramePayload) {
    return fail(fmt::format("http2: frame payload of {} bytes is too long", payload.size()));
  }
  std::uint8_t h[kFrameHeaderSize];
  store_be(h, payload.size(), 3);
  h[3] = type;
  h[4] = flags;
  store_be(h + 5, stream_id & 0x7FFFFFFF, 4);
  TRY(writer_.write(h));
  if (!payload.empty()) TRY(writer_.write(payload));
  return {};
}

Result<void> Http2Framer::write_settings(std::span<const std::uint32_t> values) {
  if (values.size() % 2 != 0) return fail("http2: settings need identifier and value pairs");
  Bytes payload(values.size() * 3);
  for (std::size_t i = 0; i < values.size(); i += 2) {
    store_be(payload.data() + i * 3, values[i] & 0xFFFF, 2);
    store_be(payload.data() + i * 3 + 2, values[i + 1], 4);
  }
  return write_frame(kFrameSettings, 0, 0, payload);
}

Result<void> Http2Framer::write_settings_ack() { return write_frame(kFrameSettings, kFlagAck, 0, {}); }

Result<void> Http2Framer::write_window_update(std::uint32_t stream_id, std::uint32_t increment) {
  std::uint8_t p[4];
  store_be(p, increment & 0x7FFFFFFF, 4);
  return write_frame(kFrameWindowUpdate, 0, stream_id, p);
}

Result<void> Http2Framer::write_empty_headers(std::uint32_t stream_id) {
  return write_frame(kFrameHeaders, kFlagEndHeaders, stream_id, {});
}

Result<void> Http2Framer::write_data(std::uint32_t stream_id, ByteView data) {
  return write_frame(kFrameData, 0, stream_id, data);
}

}  // namespace tobrin::device::tunnel
