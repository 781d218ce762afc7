// The process's user-space TCP/IP stack (lwIP) and the pieces the tunnel
// builds on it: one network interface per packet link, TCP connections as
// Streams, and listeners.
//
// lwIP keeps one stack per process; its core thread starts on first use and
// lives as long as the process. Everything here calls into lwIP under the
// stack's core lock. Interfaces stay apart: every connection and listener is
// bound to its interface, so two links with the same addresses never see
// each other's packets.
//
// Lock order: the core lock, then any lock of this file's objects.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

struct netif;
struct tcp_pcb;
struct pbuf;

namespace tobrin::device::tunnel {

using Ip6Address = std::array<std::uint8_t, 16>;

// Parses an IPv6 or IPv4 literal (IPv4 becomes ::ffff:a.b.c.d); no names.
Result<Ip6Address> parse_ip_literal(std::string_view text);
std::string format_ip6(const Ip6Address& a);

// The largest MTU an lwIP interface holds (its field is 16 bits).
inline constexpr std::uint32_t kMaxLinkMtu = 0xFFFF;

// Holds the stack's core lock for its scope.
class CoreLock {
 public:
  CoreLock();
  ~CoreLock();
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

class TcpConn;
class TcpListener;

// One interface of the stack. Output packets go to `output` (called under
// the core lock, must not block; return false to drop with "no buffer").
class NetInterface : public std::enable_shared_from_this<NetInterface> {
 public:
  using Output = std::function<bool(const pbuf* packet)>;

  static Result<std::shared_ptr<NetInterface>> create(const Ip6Address& address, std::uint32_t mtu,
                                                      Output output);
  ~NetInterface();

  // Hands one whole IPv6 packet to the stack; returns once the stack has
  // processed it. Packets after remove() are dropped.
  void input(ByteView packet);
  // Aborts every connection and listener of this interface (also those
  // closing in the background) and removes the interface. Idempotent.
  void remove();

  // Opens a TCP connection from this interface, bounded by ctx.
  Result<std::unique_ptr<TcpConn>> dial(const Context& ctx, const Ip6Address& address,
                                        std::uint16_t port);
  Result<std::unique_ptr<TcpListener>> listen(std::uint16_t port);

  std::uint32_t mtu() const { return mtu_; }
  // Connections of the stack that are bound to this interface, in any state.
  int connections_ForTesting();
  bool removed_ForTesting();

 private:
  friend class TcpListener;
  NetInterface(std::uint32_t mtu, Output output);
  static signed char init_thunk(struct netif* n);
  static signed char output_thunk(struct netif* n, pbuf* p, const void* addr);

  std::unique_ptr<struct netif> netif_;
  std::uint32_t mtu_;
  Output output_;
  bool added_ = false;    // under the core lock
  bool removed_ = false;  // under the core lock
  std::set<TcpListener*> listeners_;  // under the core lock
};

// A TCP connection of the stack. read/write block with deadlines; close()
// sends FIN (or aborts) and wakes blocked callers. Keeps its interface alive.
class TcpConn final : public Stream {
 public:
  ~TcpConn() override;
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<void> write(ByteView data) override;
  void close() override;
  void set_read_deadline(Clock::time_point t) override;
  void set_write_deadline(Clock::time_point t) override;

  // Only the stack's callbacks and the factories use these.
  struct Shared;

 private:
  friend class NetInterface;
  friend class TcpListener;
  explicit TcpConn(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  std::shared_ptr<Shared> s_;
};

class TcpListener {
 public:
  ~TcpListener();
  // Blocks until a connection arrives, ctx ends, or close() is called.
  Result<std::unique_ptr<TcpConn>> accept(const Context& ctx);
  void close();
  std::uint16_t port() const { return port_; }

 private:
  friend class NetInterface;
  TcpListener(std::shared_ptr<NetInterface> iface, std::uint16_t port)
      : iface_(std::move(iface)), port_(port) {}
  static signed char accept_thunk(void* arg, tcp_pcb* pcb, signed char err);
  void close_locked();

  std::shared_ptr<NetInterface> iface_;
  std::uint16_t port_;
  tcp_pcb* pcb_ = nullptr;  // under the core lock
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<TcpConn>> pending_;
  bool closed_ = false;
};

}  // namespace tobrin::device::tunnel
