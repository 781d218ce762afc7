/*
 * Brings a tunnel up in stages, each resting on the one before: version check, tunnel service
 * stream, handshake, user-space network over that stream, then a connection through the network to
 * read the service directory. Building holds the finished pieces, so an early return at any stage
 * releases them. On success they move into a TunnelHandle, which closes them in the same order:
 * directory connection, network, stream.
 */
#include "device/tunnel/tunnel.h"

#include <fmt/format.h>

#include <charconv>

#include "base/log.h"
#include "device/tunnel/handshake.h"
#include "device/tunnel/words.h"

namespace tobrin::device::tunnel {
namespace {

constexpr auto kHandshakeDeadline = std::chrono::seconds(10);
constexpr auto kDirectoryTimeLimit = std::chrono::seconds(15);

// What set-up has built so far; released in reverse order unless handed on.
struct Building {
  std::unique_ptr<ServiceConn> stream;
  std::unique_ptr<TunnelNetwork> network;
  std::unique_ptr<XpcConn> xpc;
  // The network runs over the stream and the XPC connection over the network, so each user is
  // closed before what it uses. Pieces not yet built, or already moved out, are null and skipped.
  ~Building() {
    if (xpc) xpc->close();
    if (network) network->close();
    if (stream) stream->close();
  }
};

}  // namespace

std::int64_t parse_major_version(std::string_view version) {
  const std::string_view part = version.substr(0, version.find('.'));
  std::string_view digits = part;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes a minus but no plus, so one plus is stripped above. This line refuses a
  // second sign: "++1" and "+-1" give 0, while "+18" gives 18.
  if (digits.starts_with('+') || (digits.starts_with('-') && part.starts_with('+'))) return 0;
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return v;
}

// net_ keeps a reference to the network, so network_ must be declared, and thereby initialised,
// before it.
TunnelHandle::TunnelHandle(Parts parts)
    : peer_addr_(std::move(parts.peer_addr)),
      stream_(std::move(parts.stream)),
      network_(std::move(parts.network)),
      xpc_(std::move(parts.xpc)),
      net_(*network_),
      directory_(std::move(parts.directory)) {}

TunnelHandle::~TunnelHandle() { close(); }

void TunnelHandle::close() {
  // The pointers stay set after closing, so alive() and mtu() can still reach the network object.
  std::call_once(closed_, [&] {
    xpc_->close();
    network_->close();
    stream_->close();
  });
}

Result<std::shared_ptr<TunnelHandle>> start_tunnel(const Context& ctx, const device::Device& device) {
  const std::string& version = device.properties.product_version;
  log::debug("tunnel: starting", {{"productVersion", version}});
  // An empty version skips the gate. An unreadable one parses as 0 and is refused.
  if (!version.empty() && parse_major_version(version) < words::kMinTunnelMajorVersion) {
    return fail(Error(fmt::format("{}: iOS {} is below {}", kErrTunnelUnsupported.name, version,
                                  words::kMinTunnelMajorVersion),
                      ErrorKind::kUnsupported)
                    .with_id(kErrTunnelUnsupported));
  }
  log::debug("tunnel: version accepted");

  Building b;
  b.stream = TRY_WRAP(device.dial_direct(ctx, std::string(words::kTunnelService)),
                      "tunnel: open the tunnel service");
  Stream& raw = b.stream->raw_conn();
  raw.set_deadline(Clock::now() + kHandshakeDeadline);
  auto reply = tunnel_handshake(*b.stream);
  // Lifted before the result is looked at, because the same stream carries the network from here
  // on and a leftover deadline would cut it off.
  raw.set_deadline(Clock::time_point::max());
  if (!reply) return fail_wrap("tunnel: handshake", std::move(reply).error());
  log::debug("tunnel: handshake done", {{"serverAddress", reply->server_address},
                                        {"rsdPort", std::to_string(reply->server_rsd_port)},
                                        {"clientAddress", reply->client_address},
                                        {"mtu", std::to_string(reply->client_mtu)}});

  const std::uint64_t mtu = reply->client_mtu == 0 ? words::kDefaultMtu : reply->client_mtu;
  // The minimum is taken in 64 bits before narrowing, so a huge MTU is capped instead of losing
  // its high bits.
  b.network = TRY_WRAP(TunnelNetwork::create(*b.stream, reply->client_address,
                                             static_cast<std::uint32_t>(std::min<std::uint64_t>(mtu, kMaxLinkMtu))),
                       "tunnel: build the network");
  log::debug("tunnel: network up");

  const std::uint64_t port = reply->server_rsd_port == 0 ? words::kDefaultRsdPort : reply->server_rsd_port;
  // The brackets keep the colons of an IPv6 address apart from the port, as in [fd00::1]:port.
  const std::string address = fmt::format("[{}]:{}", reply->server_address, port);
  CancelScope scope(ctx);
  const Context child = scope.context().with_timeout(kDirectoryTimeLimit);
  auto conn = b.network->dial_context(child, "tcp", address);
  if (!conn) return fail_wrap(fmt::format("tunnel: connect to the service directory at {}", address), std::move(conn).error());
  log::debug("tunnel: directory connected");

  b.xpc = TRY_WRAP(XpcConn::create(std::move(*conn), child), "tunnel: open the directory connection");
  RsdHandshakeResult dir = TRY_WRAP(rsd_handshake(*b.xpc, child), "tunnel: directory handshake");
  log::debug("tunnel: directory read");

  // Moving the pointers out empties b, so its destructor closes nothing that the handle now owns.
  TunnelHandle::Parts parts;
  parts.peer_addr = reply->server_address;
  parts.directory = std::move(dir.services);
  parts.stream = std::move(b.stream);
  parts.network = std::move(b.network);
  parts.xpc = std::move(b.xpc);
  return std::make_shared<TunnelHandle>(std::move(parts));
}

}  // namespace tobrin::device::tunnel
