// Fixed words of the tunnel protocols, shared by the client and the simulator.
#pragma once

#include <cstdint>
#include <string_view>

namespace tobrin::device::tunnel::words {

// Tunnel service, opened over lockdown.
inline constexpr std::string_view kTunnelService = "com.apple.internal.devicecompute.CoreDeviceProxy";

// Tunnel handshake frames, request and reply alike: the magic, the body's
// length (16-bit big-endian), the JSON body.
inline constexpr std::string_view kHandshakeMagic = "CDTunnel";
inline constexpr std::size_t kHandshakeHeaderSize = 10;
inline constexpr std::string_view kRequestType = "clientHandshakeRequest";
inline constexpr std::string_view kReplyType = "serverHandshakeResponse";
inline constexpr std::uint32_t kRequestMtu = 8000;
// JSON members (the reply is matched without regard to case).
inline constexpr std::string_view kJsonMtu = "mtu";
inline constexpr std::string_view kJsonType = "type";
inline constexpr std::string_view kServerAddress = "serverAddress";
inline constexpr std::string_view kServerRsdPort = "serverRSDPort";
inline constexpr std::string_view kClientParameters = "clientParameters";
inline constexpr std::string_view kAddress = "address";
inline constexpr std::string_view kNetmask = "netmask";

// Tunnel set-up.
inline constexpr int kMinTunnelMajorVersion = 17;
inline constexpr std::uint32_t kDefaultMtu = 1280;
inline constexpr std::uint16_t kDefaultRsdPort = 58783;

// Remote service directory handshake (XPC).
inline constexpr std::string_view kMessageType = "MessageType";
inline constexpr std::string_view kHandshake = "Handshake";
inline constexpr std::string_view kProperties = "Properties";
inline constexpr std::string_view kRequiredProperty = "UniqueDeviceID";
inline constexpr std::string_view kServices = "Services";
inline constexpr std::string_view kPort = "Port";
inline constexpr std::string_view kUuid = "UUID";
inline constexpr std::string_view kShimSuffix = ".shim.remote";

inline constexpr std::uint32_t kFlagsFirst = 0x1;
inline constexpr std::uint32_t kFlagsSecond = 0x400001;
inline constexpr std::uint32_t kFlagsThird = 0x201;
inline constexpr std::uint32_t kRootStream = 1;
inline constexpr std::uint32_t kReplyStream = 3;

}  // namespace tobrin::device::tunnel::words
