#include "device/tunnel/handshake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "base/strings.h"
#include "device/tunnel/words.h"

namespace tobrin::device::tunnel {
namespace {

Result<void> read_text(const nlohmann::json& v, std::string_view key, std::string& out) {
  if (v.is_null()) return {};
  if (!v.is_string()) return fail("member \"" + std::string(key) + "\" is not a string");
  out = v.get<std::string>();
  return {};
}

Result<void> read_unsigned(const nlohmann::json& v, std::string_view key, std::uint64_t& out) {
  if (v.is_null()) return {};
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    return fail("member \"" + std::string(key) + "\" is not an unsigned integer");
  }
  out = v.get<std::uint64_t>();
  return {};
}

Result<TunnelHandshakeReply> decode_members(const nlohmann::json& j) {
  if (!j.is_object()) return fail("reply is not a JSON object");
  TunnelHandshakeReply r;
  for (const auto& [key, value] : j.items()) {
    if (iequals(key, words::kServerAddress)) {
      TRY(read_text(value, key, r.server_address));
    } else if (iequals(key, words::kServerRsdPort)) {
      TRY(read_unsigned(value, key, r.server_rsd_port));
    } else if (iequals(key, words::kClientParameters)) {
      if (value.is_null()) continue;
      if (!value.is_object()) return fail("member \"" + key + "\" is not an object");
      for (const auto& [k, v] : value.items()) {
        if (iequals(k, words::kAddress)) {
          TRY(read_text(v, k, r.client_address));
        } else if (iequals(k, words::kNetmask)) {
          TRY(read_text(v, k, r.client_netmask));
        } else if (iequals(k, words::kJsonMtu)) {
          TRY(read_unsigned(v, k, r.client_mtu));
        }
      }
    }
  }
  return r;
}

}  // namespace

Bytes encode_tunnel_handshake_request() {
  // Sorted keys, compact: what a JSON encoder that sorts its keys writes.
  const nlohmann::json body = {{std::string(words::kJsonMtu), words::kRequestMtu},
                               {std::string(words::kJsonType), std::string(words::kRequestType)}};
  const std::string text = body.dump();
  Bytes frame;
  append(frame, words::kHandshakeMagic);
  append_be(frame, static_cast<std::uint16_t>(text.size()));
  append(frame, text);
  return frame;
}

Result<TunnelHandshakeReply> decode_tunnel_handshake_reply(ByteView body) {
  nlohmann::json j = nlohmann::json::parse(as_chars(body), nullptr, false);
  if (j.is_discarded()) return fail("reply body is not JSON", ErrorKind::kMalformed);
  auto r = decode_members(j);
  if (!r) return fail(Error(r.error().text(), ErrorKind::kMalformed));
  return r;
}

Result<TunnelHandshakeReply> tunnel_handshake(Stream& stream) {
  TRY_WRAP(stream.write(encode_tunnel_handshake_request()), "tunnel handshake: write request");
  // The magic is not examined: only the length decides what follows.
  std::uint8_t header[words::kHandshakeHeaderSize];
  TRY_WRAP(read_full(stream, header), "tunnel handshake: read reply header");
  Bytes body(load_be<std::uint16_t>(header + words::kHandshakeMagic.size()));
  TRY_WRAP(read_full(stream, body), "tunnel handshake: read reply body");
  TunnelHandshakeReply reply =
      TRY_WRAP(decode_tunnel_handshake_reply(body), "tunnel handshake: decode reply");
  if (reply.server_address.empty()) return fail("tunnel handshake: reply has no server address");
  return reply;
}

}  // namespace tobrin::device::tunnel
