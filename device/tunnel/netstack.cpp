#include "device/tunnel/netstack.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <optional>

extern "C" {
#include "lwip/ip6.h"
#include "lwip/netif.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
}

namespace tobrin::device::tunnel {
namespace {

void start_core() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::promise<void> ready;
    tcpip_init([](void* arg) { static_cast<std::promise<void>*>(arg)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

ip_addr_t to_lwip(const Ip6Address& a) {
  ip_addr_t ip;
  std::memset(&ip, 0, sizeof ip);
  std::memcpy(ip.u_addr.ip6.addr, a.data(), 16);
#if LWIP_IPV6_SCOPES
  ip.u_addr.ip6.zone = IP6_NO_ZONE;
#endif
  ip.type = IPADDR_TYPE_V6;
  return ip;
}

Error lwip_error(err_t e, bool connected) {
  switch (e) {
    case ERR_RST:
      if (!connected) return Error("connection refused", ErrorKind::kRefused);
      return Error("connection reset by peer", ErrorKind::kIo);
    case ERR_ABRT:
      return Error("connection aborted", ErrorKind::kIo);
    case ERR_CLSD:
      return end_of_stream_error();
    case ERR_TIMEOUT:
      return Error("connection timed out", ErrorKind::kTimeout);
    case ERR_RTE:
      return Error("no route to host", ErrorKind::kRefused);
    default:
      return Error(fmt::format("network stack error {}", static_cast<int>(e)), ErrorKind::kIo);
  }
}

// Counts or aborts the connections of one interface in one pcb list.
template <class Fn>
void for_each_pcb(tcp_pcb* list, u8_t idx, Fn fn) {
  for (tcp_pcb* p = list; p != nullptr; p = p->next) {
    if (p->netif_idx == idx) fn(p);
  }
}

}  // namespace

Result<Ip6Address> parse_ip_literal(std::string_view text) {
  const std::string s(text);
  Ip6Address a{};
  if (inet_pton(AF_INET6, s.c_str(), a.data()) == 1) return a;
  in_addr v4;
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    a = {};
    a[10] = 0xff;
    a[11] = 0xff;
    std::memcpy(a.data() + 12, &v4, 4);
    return a;
  }
  return fail(fmt::format("\"{}\" is not an IP address", text), ErrorKind::kMalformed);
}

std::string format_ip6(const Ip6Address& a) {
  char buf[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, a.data(), buf, sizeof buf);
  return buf;
}

CoreLock::CoreLock() {
  start_core();
  LOCK_TCPIP_CORE();
}
CoreLock::~CoreLock() { UNLOCK_TCPIP_CORE(); }

// ---------------------------------------------------------------- TcpConn

struct TcpConn::Shared {
  std::shared_ptr<NetInterface> iface;
  tcp_pcb* pcb = nullptr;  // under the core lock; null once gone
  std::mutex mu;
  std::condition_variable_any cv;
  Bytes rx;  // received, not yet read: rx[rx_off..]
  std::size_t rx_off = 0;
  bool connected = false;
  bool eof = false;
  bool closed = false;
  std::optional<Error> error;
  std::uint64_t sent_seq = 0;
  std::atomic<Clock::rep> read_deadline{Clock::time_point::max().time_since_epoch().count()};
  std::atomic<Clock::rep> write_deadline{Clock::time_point::max().time_since_epoch().count()};

  static err_t on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t err);
  static err_t on_sent(void* arg, tcp_pcb* pcb, u16_t len);
  static void on_err(void* arg, err_t err);
  static err_t on_connected(void* arg, tcp_pcb* pcb, err_t err);

  // Under the core lock.
  void attach(tcp_pcb* p) {
    pcb = p;
    tcp_arg(p, this);
    tcp_recv(p, on_recv);
    tcp_sent(p, on_sent);
    tcp_err(p, on_err);
    tcp_nagle_disable(p);
  }
  // Under the core lock: no callback reaches this object afterwards.
  tcp_pcb* detach() {
    tcp_pcb* p = pcb;
    if (p != nullptr) {
      tcp_arg(p, nullptr);
      tcp_recv(p, nullptr);
      tcp_sent(p, nullptr);
      tcp_err(p, nullptr);
      pcb = nullptr;
    }
    return p;
  }
  void notify() {
    std::lock_guard lock(mu);
    cv.notify_all();
  }
};

err_t TcpConn::Shared::on_recv(void* arg, tcp_pcb* pcb, pbuf* p, err_t) {
  auto* s = static_cast<Shared*>(arg);
  if (s == nullptr) {
    if (p != nullptr) {
      tcp_recved(pcb, p->tot_len);
      pbuf_free(p);
    }
    return ERR_OK;
  }
  std::lock_guard lock(s->mu);
  if (p == nullptr) {
    s->eof = true;
  } else {
    if (s->rx_off > 0 && s->rx_off == s->rx.size()) {
      s->rx.clear();
      s->rx_off = 0;
    } else if (s->rx_off > (256u << 10)) {
      s->rx.erase(s->rx.begin(), s->rx.begin() + static_cast<std::ptrdiff_t>(s->rx_off));
      s->rx_off = 0;
    }
    const std::size_t at = s->rx.size();
    s->rx.resize(at + p->tot_len);
    pbuf_copy_partial(p, s->rx.data() + at, p->tot_len, 0);
    pbuf_free(p);
  }
  s->cv.notify_all();
  return ERR_OK;
}

err_t TcpConn::Shared::on_sent(void* arg, tcp_pcb*, u16_t) {
  auto* s = static_cast<Shared*>(arg);
  if (s != nullptr) {
    std::lock_guard lock(s->mu);
    ++s->sent_seq;
    s->cv.notify_all();
  }
  return ERR_OK;
}

void TcpConn::Shared::on_err(void* arg, err_t err) {
  auto* s = static_cast<Shared*>(arg);
  if (s == nullptr) return;
  s->pcb = nullptr;  // the stack has freed it
  std::lock_guard lock(s->mu);
  s->error = lwip_error(err, s->connected);
  s->cv.notify_all();
}

err_t TcpConn::Shared::on_connected(void* arg, tcp_pcb*, err_t) {
  auto* s = static_cast<Shared*>(arg);
  if (s != nullptr) {
    std::lock_guard lock(s->mu);
    s->connected = true;
    s->cv.notify_all();
  }
  return ERR_OK;
}

TcpConn::~TcpConn() { close(); }

namespace {
Clock::time_point load_deadline(const std::atomic<Clock::rep>& d) {
  return Clock::time_point(Clock::duration(d.load()));
}
// Waits on the condition until `done` holds or the deadline passes.
template <class Pred>
bool wait_until(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                const std::atomic<Clock::rep>& deadline, Pred done) {
  while (!done()) {
    const auto d = load_deadline(deadline);
    if (Clock::now() >= d) return false;
    if (d == Clock::time_point::max()) {
      cv.wait(lock);
    } else {
      cv.wait_until(lock, d);
    }
  }
  return true;
}
}  // namespace

Result<std::size_t> TcpConn::read(std::span<std::uint8_t> buf) {
  Shared& s = *s_;
  std::size_t n = 0;
  {
    std::unique_lock lock(s.mu);
    const bool ready = wait_until(s.cv, lock, s.read_deadline, [&] {
      return s.rx_off < s.rx.size() || s.eof || s.closed || s.error.has_value();
    });
    if (s.rx_off < s.rx.size()) {
      n = std::min(buf.size(), s.rx.size() - s.rx_off);
      std::memcpy(buf.data(), s.rx.data() + s.rx_off, n);
      s.rx_off += n;
    } else if (s.closed) {
      return fail("tunnel connection closed", ErrorKind::kIo);
    } else if (s.eof) {
      return fail(end_of_stream_error());
    } else if (s.error) {
      return fail(*s.error);
    } else if (!ready) {
      return fail(Error("tunnel connection: read deadline passed", ErrorKind::kTimeout));
    }
  }
  // Open the window again only for what the reader took.
  CoreLock core;
  if (s.pcb != nullptr) {
    for (std::size_t left = n; left > 0;) {
      const auto step = static_cast<u16_t>(std::min<std::size_t>(left, 0xFFFF));
      tcp_recved(s.pcb, step);
      left -= step;
    }
  }
  return n;
}

Result<void> TcpConn::write(ByteView data) {
  Shared& s = *s_;
  std::size_t off = 0;
  while (off < data.size()) {
    std::uint64_t seq;
    {
      CoreLock core;
      if (s.pcb == nullptr) {
        std::lock_guard lock(s.mu);
        if (s.error) return fail(*s.error);
        return fail("tunnel connection closed", ErrorKind::kIo);
      }
      const std::size_t room = tcp_sndbuf(s.pcb);
      if (room > 0 && tcp_sndqueuelen(s.pcb) < TCP_SND_QUEUELEN) {
        const std::size_t n = std::min({room, data.size() - off, std::size_t{0xFFFF}});
        const bool more = off + n < data.size();
        const err_t e = tcp_write(s.pcb, data.data() + off, static_cast<u16_t>(n),
                                  TCP_WRITE_FLAG_COPY | (more ? TCP_WRITE_FLAG_MORE : 0));
        if (e == ERR_OK) {
          off += n;
        } else if (e != ERR_MEM) {
          return fail(lwip_error(e, true));
        }
      }
      tcp_output(s.pcb);
      std::lock_guard lock(s.mu);
      seq = s.sent_seq;
    }
    if (off >= data.size()) break;
    std::unique_lock lock(s.mu);
    const bool ok = wait_until(s.cv, lock, s.write_deadline, [&] {
      return s.sent_seq != seq || s.closed || s.error.has_value();
    });
    if (s.closed) return fail("tunnel connection closed", ErrorKind::kIo);
    if (s.error) return fail(*s.error);
    if (!ok) return fail(Error("tunnel connection: write deadline passed", ErrorKind::kTimeout));
  }
  return {};
}

void TcpConn::close() {
  Shared& s = *s_;
  {
    CoreLock core;
    if (tcp_pcb* p = s.detach()) {
      if (tcp_close(p) != ERR_OK) tcp_abort(p);
    }
  }
  std::lock_guard lock(s.mu);
  s.closed = true;
  s.cv.notify_all();
}

void TcpConn::set_read_deadline(Clock::time_point t) {
  s_->read_deadline = t.time_since_epoch().count();
  s_->notify();
}
void TcpConn::set_write_deadline(Clock::time_point t) {
  s_->write_deadline = t.time_since_epoch().count();
  s_->notify();
}

// ---------------------------------------------------------------- NetInterface

NetInterface::NetInterface(std::uint32_t mtu, Output output)
    : netif_(std::make_unique<struct netif>()), mtu_(mtu), output_(std::move(output)) {
  std::memset(netif_.get(), 0, sizeof(struct netif));
}

NetInterface::~NetInterface() { remove(); }

err_t NetInterface::init_thunk(struct netif* n) {
  auto* self = static_cast<NetInterface*>(n->state);
  n->name[0] = 't';
  n->name[1] = 'n';
  n->mtu = static_cast<u16_t>(self->mtu_);
#if LWIP_ND6_ALLOW_RA_UPDATES
  n->mtu6 = n->mtu;
#endif
  n->flags = 0;
  n->output = [](struct netif*, pbuf*, const ip4_addr_t*) -> err_t { return ERR_RTE; };
  n->output_ip6 = [](struct netif* nn, pbuf* p, const ip6_addr_t* a) -> err_t {
    return NetInterface::output_thunk(nn, p, a);
  };
  return ERR_OK;
}

err_t NetInterface::output_thunk(struct netif* n, pbuf* p, const void*) {
  auto* self = static_cast<NetInterface*>(n->state);
  return self->output_(p) ? ERR_OK : ERR_BUF;
}

Result<std::shared_ptr<NetInterface>> NetInterface::create(const Ip6Address& address,
                                                           std::uint32_t mtu, Output output) {
  if (mtu < 1280 || mtu > kMaxLinkMtu) {
    return fail(fmt::format("tunnel network: MTU {} outside 1280..{}", mtu, kMaxLinkMtu));
  }
  std::shared_ptr<NetInterface> self(new NetInterface(mtu, std::move(output)));
  CoreLock core;
  struct netif* n = self->netif_.get();
  if (netif_add(n, nullptr, nullptr, nullptr, self.get(), init_thunk, ip6_input) == nullptr) {
    return fail("tunnel network: the stack refused the interface");
  }
  self->added_ = true;
  ip_addr_t ip = to_lwip(address);
  s8_t idx = -1;
  if (netif_add_ip6_address(n, ip_2_ip6(&ip), &idx) != ERR_OK || idx < 0) {
    self->removed_ = true;
    netif_remove(n);
    return fail(fmt::format("tunnel network: the stack refused the address {}", format_ip6(address)));
  }
  // The peer assigned the address: no duplicate detection, usable at once.
  netif_ip6_addr_set_state(n, idx, IP6_ADDR_PREFERRED);
#if LWIP_IPV6_AUTOCONFIG
  n->ip6_autoconfig_enabled = 0;
#endif
  netif_set_up(n);
  netif_set_link_up(n);
#if LWIP_IPV6_SEND_ROUTER_SOLICIT
  n->rs_count = 0;
#endif
  return self;
}

void NetInterface::input(ByteView packet) {
  if (packet.size() > 0xFFFF) return;  // larger than any buffer of the stack
  CoreLock core;
  if (removed_) return;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (p == nullptr) return;
  pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
  ip6_input(p, netif_.get());
}

void NetInterface::remove() {
  CoreLock core;
  if (!added_ || removed_) return;
  removed_ = true;
  for (TcpListener* l : std::set<TcpListener*>(listeners_)) l->close_locked();
  const u8_t idx = netif_get_index(netif_.get());
  // Abort one at a time: an abort changes the lists.
  for (tcp_pcb** list : {&tcp_active_pcbs, &tcp_tw_pcbs, &tcp_bound_pcbs}) {
    for (;;) {
      tcp_pcb* victim = nullptr;
      for_each_pcb(*list, idx, [&](tcp_pcb* p) {
        if (victim == nullptr) victim = p;
      });
      if (victim == nullptr) break;
      tcp_abort(victim);
    }
  }
  // Another interface may hold the same address; removing ours must not
  // abort its connections, which the stack does for addresses it sees go.
  for (int i = 0; i < LWIP_IPV6_NUM_ADDRESSES; ++i) netif_->ip6_addr_state[i] = IP6_ADDR_INVALID;
  netif_set_down(netif_.get());
  netif_remove(netif_.get());
}

int NetInterface::connections_ForTesting() {
  CoreLock core;
  if (!added_) return 0;
  const u8_t idx = netif_get_index(netif_.get());
  int count = 0;
  for (tcp_pcb* list : {tcp_active_pcbs, tcp_tw_pcbs, tcp_bound_pcbs, tcp_listen_pcbs.pcbs}) {
    for_each_pcb(list, idx, [&](tcp_pcb*) { ++count; });
  }
  return count;
}

bool NetInterface::removed_ForTesting() {
  CoreLock core;
  if (!removed_) return false;
  for (struct netif* n = netif_list; n != nullptr; n = n->next) {
    if (n == netif_.get()) return false;
  }
  return true;
}

Result<std::unique_ptr<TcpConn>> NetInterface::dial(const Context& ctx, const Ip6Address& address,
                                                    std::uint16_t port) {
  TRY(ctx.check());
  auto s = std::make_shared<TcpConn::Shared>();
  s->iface = shared_from_this();
  {
    CoreLock core;
    if (removed_) return fail("tunnel network is closed", ErrorKind::kIo);
    tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
    if (pcb == nullptr) return fail("tunnel network: out of connections", ErrorKind::kIo);
    tcp_bind_netif(pcb, netif_.get());
    s->attach(pcb);
    const ip_addr_t ip = to_lwip(address);
    const err_t e = tcp_connect(pcb, &ip, port, TcpConn::Shared::on_connected);
    if (e != ERR_OK) {
      tcp_abort(s->detach());
      return fail(lwip_error(e, false));
    }
  }
  std::unique_lock lock(s->mu);
  auto settled = [&] { return s->connected || s->error.has_value(); };
  if (ctx.has_deadline()) {
    s->cv.wait_until(lock, ctx.token(), ctx.deadline(), settled);
  } else {
    s->cv.wait(lock, ctx.token(), settled);
  }
  if (s->connected) return std::unique_ptr<TcpConn>(new TcpConn(std::move(s)));
  if (s->error) return fail(*s->error);
  lock.unlock();
  {
    CoreLock core;
    if (tcp_pcb* p = s->detach()) tcp_abort(p);
  }
  return fail(ctx.cancelled() ? cancelled_error() : deadline_error());
}

Result<std::unique_ptr<TcpListener>> NetInterface::listen(std::uint16_t port) {
  std::unique_ptr<TcpListener> l(new TcpListener(shared_from_this(), port));
  CoreLock core;
  if (removed_) return fail("tunnel network is closed", ErrorKind::kIo);
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
  if (pcb == nullptr) return fail("tunnel network: out of connections", ErrorKind::kIo);
  tcp_bind_netif(pcb, netif_.get());
  // The stack allows one listener per address and port in the process; the
  // interface's index as the zone of the wildcard address keeps the
  // listeners of interfaces with the same addresses apart (a wildcard
  // still matches every destination).
  ip_set_option(pcb, SOF_REUSEADDR);
  ip_addr_t any = to_lwip(Ip6Address{});
  if (tcp_bind(pcb, &any, port) != ERR_OK) {
    tcp_abort(pcb);
    return fail(fmt::format("tunnel network: port {} is taken", port));
  }
#if LWIP_IPV6_SCOPES
  pcb->local_ip.u_addr.ip6.zone = netif_get_index(netif_.get());  // bind keeps a wildcard as it was
#endif
  err_t listen_err = ERR_OK;
  tcp_pcb* lpcb = tcp_listen_with_backlog_and_err(pcb, 16, &listen_err);
  if (lpcb == nullptr) {
    tcp_abort(pcb);
    return fail(fmt::format("tunnel network: cannot listen on port {}: {}", port,
                            lwip_error(listen_err, false).text()));
  }
  // The listening pcb is a copy of the bound one; keep it on this interface.
  lpcb->netif_idx = netif_get_index(netif_.get());
  l->pcb_ = lpcb;
  tcp_arg(lpcb, l.get());
  tcp_accept(lpcb, TcpListener::accept_thunk);
  listeners_.insert(l.get());
  return l;
}

// ---------------------------------------------------------------- TcpListener

err_t TcpListener::accept_thunk(void* arg, tcp_pcb* pcb, err_t err) {
  auto* self = static_cast<TcpListener*>(arg);
  if (self == nullptr || err != ERR_OK || pcb == nullptr) return ERR_VAL;
  auto s = std::make_shared<TcpConn::Shared>();
  s->iface = self->iface_;
  s->attach(pcb);
  tcp_bind_netif(pcb, self->iface_->netif_.get());
  s->connected = true;
  std::lock_guard lock(self->mu_);
  self->pending_.push_back(std::unique_ptr<TcpConn>(new TcpConn(std::move(s))));
  self->cv_.notify_all();
  return ERR_OK;
}

void TcpListener::close_locked() {
  if (pcb_ != nullptr) {
    tcp_arg(pcb_, nullptr);
    tcp_accept(pcb_, nullptr);
    tcp_close(pcb_);
    pcb_ = nullptr;
  }
  iface_->listeners_.erase(this);
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void TcpListener::close() {
  {
    CoreLock core;
    close_locked();
  }
  // Connections never accepted close here, outside the core lock their close takes.
  std::deque<std::unique_ptr<TcpConn>> dropped;
  std::lock_guard lock(mu_);
  dropped.swap(pending_);
}

TcpListener::~TcpListener() { close(); }

Result<std::unique_ptr<TcpConn>> TcpListener::accept(const Context& ctx) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return !pending_.empty() || closed_; };
  // cv_ is a plain condition variable: poll in short steps for the token.
  while (!ready()) {
    if (ctx.done()) return fail(ctx.cancelled() ? cancelled_error() : deadline_error());
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
  if (pending_.empty()) return fail("tunnel listener closed", ErrorKind::kCancelled);
  auto conn = std::move(pending_.front());
  pending_.pop_front();
  return conn;
}

}  // namespace tobrin::device::tunnel
