// The user-space network over one tunnel stream: an interface of the stack
// with the client address, and two packet pumps. The stream carries whole
// IPv6 packets back to back; a packet's length comes from its own header.
//
// Threads: the inbound pump is the stream's only reader, the outbound pump
// its only writer (the stream must allow one of each at once). The stack
// leaves packets on a bounded outbound queue (kOutboundQueuePackets); a
// packet that finds it full is dropped and the stack told "no buffer".
// Writes are whole packets: a failed write ends both pumps with an error, it
// never shifts the framing of the packets after it.
//
// Ownership: the stream is borrowed and never closed here; it must outlive
// close(). close() aborts every connection of the network, removes the
// interface, ends both pumps (waking the reader with a read deadline in the
// past) and joins them; nothing of the tunnel is left in the process after.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "base/io.h"
#include "device/tunnel/netstack.h"

namespace tobrin::device::tunnel {

inline constexpr std::size_t kOutboundQueuePackets = 1024;
inline constexpr std::size_t kIpv6HeaderSize = 40;

class TunnelNetwork {
 public:
  // `client_address` is an IP literal (IPv4 is used in its mapped form); the
  // MTU is clamped to 1280..kMaxLinkMtu. The prefix is always /64.
  enum class Pumps { kStart, kLater };
  // With kLater the pumps wait for start(): the device side sets up its
  // listeners and answers the handshake first; what the stack sends before
  // then waits on the outbound queue.
  static Result<std::unique_ptr<TunnelNetwork>> create(Stream& stream,
                                                       std::string_view client_address,
                                                       std::uint32_t mtu, Pumps pumps = Pumps::kStart);
  void start();
  ~TunnelNetwork();
  TunnelNetwork(const TunnelNetwork&) = delete;
  TunnelNetwork& operator=(const TunnelNetwork&) = delete;

  // Opens a TCP connection to "host:port" ("[v6]:port"); `network` is "tcp",
  // "tcp4" or "tcp6" (always IPv6). Checks run in this order: address form,
  // port (a decimal number in 1..65535), host (an IP literal), network. The
  // context bounds only the opening; the connection is the caller's.
  Result<std::unique_ptr<Stream>> dial_context(const Context& ctx, std::string_view network,
                                               std::string_view address);
  // The device side of a tunnel (the simulator) accepts connections.
  Result<std::unique_ptr<TcpListener>> listen(std::uint16_t port);

  void close();
  // Blocks until both pumps have ended (the stream ended or broke).
  void wait();
  bool pumps_running() const { return running_.load() > 0; }
  // Why the pumps ended, once they have (end of stream included).
  std::optional<Error> pump_error() const;
  std::uint32_t mtu() const { return iface_->mtu(); }
  std::uint64_t dropped_packets() const { return dropped_.load(); }
  NetInterface& interface_ForTesting() { return *iface_; }

 private:
  explicit TunnelNetwork(Stream& stream) : stream_(stream) {}
  bool enqueue(const struct pbuf* p);
  void inbound_pump();
  void outbound_pump();
  // `flush`: the outbound pump writes what is queued before it ends.
  void stop(Error why, bool flush = false);

  Stream& stream_;
  std::shared_ptr<NetInterface> iface_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Bytes> queue_;  // under mu_
  bool stopping_ = false;    // under mu_
  std::optional<Error> error_;  // under mu_
  std::atomic<int> running_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::jthread inbound_;
  std::jthread outbound_;
  std::once_flag closed_;
};

// Splits "host:port" / "[host]:port" and checks the port (1..65535).
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};
Result<HostPort> split_host_port(std::string_view address);

}  // namespace tobrin::device::tunnel
