#include "device/tunnel/network.h"

#include <fmt/format.h>

#include <charconv>
#include <cstring>

extern "C" {
#include "lwip/pbuf.h"
}

namespace tobrin::device::tunnel {

Result<HostPort> split_host_port(std::string_view address) {
  std::string_view host;
  std::string_view port;
  if (address.starts_with('[')) {
    const auto close = address.find(']');
    if (close == std::string_view::npos) {
      return fail(fmt::format("tunnel network: address \"{}\": missing ']'", address));
    }
    host = address.substr(1, close - 1);
    const std::string_view rest = address.substr(close + 1);
    if (!rest.starts_with(':')) return fail(fmt::format("tunnel network: address \"{}\": missing port", address));
    port = rest.substr(1);
  } else {
    const auto colon = address.find(':');
    if (colon == std::string_view::npos) {
      return fail(fmt::format("tunnel network: address \"{}\": missing port", address));
    }
    if (address.find(':', colon + 1) != std::string_view::npos) {
      return fail(fmt::format("tunnel network: address \"{}\": too many colons", address));
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  std::int64_t value = 0;
  std::string_view digits = port;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      port.starts_with("+-")) {
    return fail(fmt::format("tunnel network: port \"{}\" is not a decimal number", port));
  }
  if (value < 1 || value > 65535) {
    return fail(fmt::format("tunnel network: port {} outside 1..65535", value));
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

Result<std::unique_ptr<TunnelNetwork>> TunnelNetwork::create(Stream& stream,
                                                             std::string_view client_address,
                                                             std::uint32_t mtu, Pumps pumps) {
  const Ip6Address address = TRY_WRAP(parse_ip_literal(client_address),
                                      fmt::format("tunnel network: client address \"{}\"", client_address));
  mtu = std::clamp<std::uint32_t>(mtu, 1280, kMaxLinkMtu);
  std::unique_ptr<TunnelNetwork> net(new TunnelNetwork(stream));
  TunnelNetwork* self = net.get();
  net->iface_ = TRY(NetInterface::create(address, mtu, [self](const pbuf* p) { return self->enqueue(p); }));
  if (pumps == Pumps::kStart) net->start();
  return net;
}

void TunnelNetwork::start() {
  if (outbound_.joinable()) return;
  running_ = 2;
  outbound_ = std::jthread([this] { outbound_pump(); });
  inbound_ = std::jthread([this] { inbound_pump(); });
}

TunnelNetwork::~TunnelNetwork() { close(); }

bool TunnelNetwork::enqueue(const pbuf* p) {
  std::lock_guard lock(mu_);
  if (stopping_ || queue_.size() >= kOutboundQueuePackets) {
    ++dropped_;
    return false;
  }
  Bytes packet(p->tot_len);
  pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
  queue_.push_back(std::move(packet));
  cv_.notify_one();
  return true;
}

void TunnelNetwork::stop(Error why, bool flush) {
  {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(why);
    stopping_ = true;
    if (!flush) queue_.clear();
    cv_.notify_all();
  }
  // Wakes the reader; the stream stays open for its owner.
  stream_.set_read_deadline(Clock::now());
}

std::optional<Error> TunnelNetwork::pump_error() const {
  std::lock_guard lock(const_cast<std::mutex&>(mu_));
  return error_;
}

void TunnelNetwork::outbound_pump() {
  std::deque<Bytes> batch;
  Bytes joined;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) break;
      batch.swap(queue_);
    }
    // Several whole packets in one write: the stream sees the same bytes,
    // with fewer calls. A failed write ends the tunnel; it never resumes in
    // the middle of a packet.
    ByteView out;
    if (batch.size() == 1) {
      out = batch.front();
    } else {
      joined.clear();
      for (const Bytes& b : batch) append(joined, ByteView(b));
      out = joined;
    }
    auto r = stream_.write(out);
    batch.clear();
    if (!r) {
      stop(Error::wrap("tunnel: write packets", std::move(r).error()));
      break;
    }
  }
  --running_;
}

void TunnelNetwork::inbound_pump() {
  // The pump is the stream's only reader, so it reads ahead in large steps
  // and cuts packets out by their headers.
  constexpr std::size_t kBuffer = 512 * 1024;
  Bytes buf(kBuffer);
  std::size_t have = 0;
  Error why = end_of_stream_error();
  for (;;) {
    auto n = stream_.read(std::span(buf).subspan(have));
    if (!n) {
      why = Error::wrap(have > 0 ? "tunnel: stream ended inside a packet" : "tunnel: read packets",
                        std::move(n).error());
      break;
    }
    have += *n;
    std::size_t at = 0;
    bool bad = false;
    while (have - at >= kIpv6HeaderSize) {
      const std::uint8_t* h = buf.data() + at;
      if ((h[0] >> 4) != 6) {
        why = Error(fmt::format("tunnel: packet with IP version {}", h[0] >> 4), ErrorKind::kMalformed);
        bad = true;
        break;
      }
      const std::size_t size = kIpv6HeaderSize + load_be(h + 4, 2);
      if (have - at < size) break;
      iface_->input(ByteView(h, size));
      at += size;
    }
    if (bad) break;
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
  }
  stop(std::move(why));
  --running_;
}

void TunnelNetwork::close() {
  std::call_once(closed_, [&] {
    // The resets of the aborted connections still go out, within a bound
    // in case the device stopped reading.
    if (iface_) iface_->remove();
    stream_.set_write_deadline(Clock::now() + std::chrono::milliseconds(500));
    stop(Error("tunnel network closed", ErrorKind::kCancelled), true);
    if (outbound_.joinable()) outbound_.join();
    if (inbound_.joinable()) inbound_.join();
  });
}

void TunnelNetwork::wait() {
  while (running_.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

Result<std::unique_ptr<Stream>> TunnelNetwork::dial_context(const Context& ctx,
                                                            std::string_view network,
                                                            std::string_view address) {
  const HostPort hp = TRY(split_host_port(address));
  const Ip6Address ip = TRY(parse_ip_literal(hp.host));
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return fail(fmt::format("tunnel network: network \"{}\" is not tcp", network));
  }
  auto conn = TRY(iface_->dial(ctx, ip, hp.port));
  return std::unique_ptr<Stream>(std::move(conn));
}

Result<std::unique_ptr<TcpListener>> TunnelNetwork::listen(std::uint16_t port) {
  return iface_->listen(port);
}

}  // namespace tobrin::device::tunnel
