/*
 * Turns framed bytes from a Reader into plist dictionaries, and plist values into framed bytes for
 * a Writer. The readers check the header's length against one shared limit before they allocate
 * the body. The writers encode first, because the length goes out ahead of the XML.
 */
#include "testing/devsim/wire.h"

#include "plist/plist.h"

namespace tobrin::devsim {
namespace {
constexpr std::uint32_t kLimit = 16u << 20;

std::uint32_t le32(const std::uint8_t* p) {
  // The cast keeps a top byte of 0x80 or more from shifting into an int's sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put_le32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
}  // namespace

Result<MuxRequest> read_mux_request(Reader& r) {
  std::uint8_t h[16];
  TRY(read_full(r, h));
  std::uint32_t length = le32(h);
  // The lower bound comes first: below 16 the unsigned subtraction would wrap.
  if (length < 16 || length - 16 > kLimit) return fail("devsim: bad usbmux length " + std::to_string(length));
  Bytes body(length - 16);
  TRY(read_full(r, body));
  MuxRequest req;
  // Bytes 4 to 11 are read but not checked.
  req.tag = le32(h + 12);
  req.body = TRY(plist::decode_plist_map(body));
  return req;
}

Result<void> write_mux_packet(Writer& w, std::uint32_t tag, const plist::Value& body) {
  Bytes xml = TRY(plist::encode_plist(body, plist::Encoding::kXml));
  Bytes out;
  out.reserve(16 + xml.size());
  // The length counts the header too: 100 bytes of XML give 116.
  put_le32(out, static_cast<std::uint32_t>(16 + xml.size()));
  put_le32(out, 1);
  put_le32(out, 8);
  put_le32(out, tag);
  out.insert(out.end(), xml.begin(), xml.end());
  return w.write(out);
}

Result<plist::Dictionary> read_service_message(Reader& r) {
  std::uint8_t h[4];
  TRY(read_full(r, h));
  std::uint32_t length = (static_cast<std::uint32_t>(h[0]) << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
  if (length > kLimit) return fail("devsim: message of " + std::to_string(length) + " bytes too long");
  Bytes body(length);
  TRY(read_full(r, body));
  return plist::decode_plist_map(body);
}

Result<void> write_service_message(Writer& w, const plist::Value& body) {
  Bytes xml = TRY(plist::encode_plist(body, plist::Encoding::kXml));
  Bytes out;
  out.reserve(4 + xml.size());
  auto n = static_cast<std::uint32_t>(xml.size());
  // High byte first, XML only: 300 goes out as 00 00 01 2c.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), xml.begin(), xml.end());
  return w.write(out);
}

}  // namespace tobrin::devsim
