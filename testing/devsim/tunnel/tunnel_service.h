// The simulated device's tunnel: the tunnel service (handshake, then raw IPv6
// packets), a device-side network of the stack in the simulator process,
// and the services inside it: the remote service directory, a lockdown-style
// plist service under its own name, every registered service of the device
// under its shim name (check-in first), and the bulk service.
//
// Scenario settings under the tunnel service's name:
//   server_address: fd00::1   client_address: fd00::2   mtu: 16000
//   rsd_port: 58783 (0 in the reply, the client's default then applies)
//   fault: rst_stream | goaway | ping | unknown_type | bad_magic | int_port
//        | stop_reading (no byte is read after the handshake)
//        | silent (the handshake request is read and never answered)
#pragma once

#include <cstdint>
#include <string_view>

namespace tobrin::devsim::tunnel {

// A lockdown-style plist service reachable through the tunnel by its name.
inline constexpr std::string_view kTunnelLockdownService = "com.apple.mobile.lockdown.remote.untrusted";
// The same plist service, listed only under its shim name (check-in first).
inline constexpr std::string_view kTunnelShimPlistService = "com.apple.mobile.lockdown.remote.trusted";
// The simulator's bulk service (classic road and tunnel alike): the client
// sends 'R' or 'W' and a 64-bit big-endian count; on 'R' the device sends
// that many bytes, on 'W' it reads them and answers one byte 'K'. Through the
// tunnel, a lone 'S' makes the device stop reading its tunnel stream.
inline constexpr std::string_view kBulkService = "org.tobrin.devsim.bulk";
inline constexpr std::uint16_t kFirstTunnelServicePort = 50000;

}  // namespace tobrin::devsim::tunnel
