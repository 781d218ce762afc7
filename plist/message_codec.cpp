#include "plist/message_codec.h"

#include <string>

namespace tobrin::plist {

Result<void> MessageCodec::write_frame(Writer& out, ByteView body) const {
  if (body.size() > kMaxWritableMessageLength) {
    return fail("message codec: body of " + std::to_string(body.size()) + " bytes is too long for a frame");
  }
  std::uint8_t header[4];
  store_be(header, body.size(), 4);
  if (auto r = out.write(ByteView(header, 4)); !r) return fail_wrap("message codec: write length", std::move(r).error());
  if (auto r = out.write(body); !r) return fail_wrap("message codec: write body", std::move(r).error());
  return {};
}

Result<Bytes> MessageCodec::decode(Reader& in) const {
  std::uint8_t header[4];
  if (auto r = read_full(in, header); !r) return fail_wrap("message codec: read length", std::move(r).error());
  const std::uint32_t length = load_be<std::uint32_t>(header);
  if (length > kMaxMessageLength) {
    return fail("message codec: message length " + std::to_string(length) + " exceeds the limit of " +
                std::to_string(kMaxMessageLength) + " bytes");
  }
  Bytes body(length);
  if (auto r = read_full(in, body); !r) {
    return fail_wrap("message codec: read body of " + std::to_string(length) + " bytes", std::move(r).error());
  }
  return body;
}

}  // namespace tobrin::plist
