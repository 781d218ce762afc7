// The tunnel handshake: one request naming the MTU the host asks for, one
// reply with the addresses inside the tunnel and the directory's port.
//
// Blocks on the caller's thread; sets no deadline (the caller puts one on the
// stream) and never closes the stream. Reads go straight to the stream with
// no read-ahead: on success the next byte is the first byte of the first
// IPv6 packet.
#pragma once

#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::device::tunnel {

struct TunnelHandshakeReply {
  std::string server_address;       // IP literal, no brackets; never empty
  std::uint64_t server_rsd_port = 0;  // 0 when absent
  std::string client_address;
  std::string client_netmask;       // kept, used by nothing
  std::uint64_t client_mtu = 0;     // 0 when absent
};

// The request frame: the magic, the body's length (16-bit big-endian), the body.
Bytes encode_tunnel_handshake_request();
// Decodes a reply body (member names in any letter case).
Result<TunnelHandshakeReply> decode_tunnel_handshake_reply(ByteView body);
Result<TunnelHandshakeReply> tunnel_handshake(Stream& stream);

}  // namespace tobrin::device::tunnel
