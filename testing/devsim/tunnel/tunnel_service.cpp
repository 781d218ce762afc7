/*
 * Plays the device's end of a packet tunnel. After a JSON handshake on the session's stream, a
 * TunnelNetwork runs over that same stream, and run() puts one listener on it for every offered
 * service plus one for the service directory, which tells clients the ports. Each listener has an
 * accept thread and each connection a handler thread; run() joins them all before it returns,
 * because they refer to its locals. The bulk transfer handler is also registered as a service of
 * its own, outside the tunnel.
 */
#include "testing/devsim/tunnel/tunnel_service.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <list>
#include <thread>

#include "base/log.h"
#include "device/lockdown_protocol.h"
#include "device/plist_fields.h"
#include "device/tunnel/network.h"
#include "device/tunnel/words.h"
#include "testing/devsim/device.h"
#include "testing/devsim/service.h"
#include "testing/devsim/tunnel/rsd_server.h"
#include "testing/devsim/wire.h"

namespace tobrin::devsim::tunnel {
namespace {

namespace ld = device::lockdown;
namespace tw = device::tunnel;
namespace words = device::tunnel::words;

struct Settings {
  std::string server_address = "fd00::1";
  std::string client_address = "fd00::2";
  std::uint32_t mtu = 16000;
  std::uint16_t rsd_port = words::kDefaultRsdPort;
  bool announce_rsd_port = true;
  std::size_t reply_padding = 0;  // an extra member of this many bytes in the reply
  std::string fault;
};

Settings settings_of(SimDevice& dev) {
  Settings s;
  const YAML::Node n = dev.service_config(std::string(words::kTunnelService));
  if (!n || !n.IsMap()) return s;
  if (n["server_address"]) s.server_address = n["server_address"].as<std::string>();
  if (n["client_address"]) s.client_address = n["client_address"].as<std::string>();
  if (n["mtu"]) s.mtu = n["mtu"].as<std::uint32_t>();
  if (n["rsd_port"]) {
    const auto p = n["rsd_port"].as<std::uint32_t>();
    // Port 0 changes only the announcement: the directory still listens on the default port while
    // the handshake reply says 0.
    s.announce_rsd_port = p != 0;
    if (p != 0) s.rsd_port = static_cast<std::uint16_t>(p);
  }
  // The reply's length field has 16 bits. Capping the padding at 60000 leaves 5535 bytes for the
  // rest of the reply.
  if (n["reply_padding"]) s.reply_padding = std::min<std::size_t>(n["reply_padding"].as<std::size_t>(), 60000);
  if (n["fault"]) s.fault = n["fault"].as<std::string>();
  return s;
}

// The device's half of the handshake, written from the frame layout: the
// magic, the body's length (16-bit big-endian), the body; both directions.
Result<void> read_handshake_request(Stream& io) {
  std::uint8_t header[10];
  TRY(read_full(io, header));
  if (std::string_view(reinterpret_cast<const char*>(header), 8) != words::kHandshakeMagic) {
    return fail("tunnel service: bad request magic");
  }
  // Header bytes 00 2e announce a body of 46 bytes. An empty or malformed body parses to a value
  // that is not an object, since exceptions are switched off, and is refused below.
  Bytes body(load_be<std::uint16_t>(header + 8));
  TRY(read_full(io, body));
  const auto req = nlohmann::json::parse(as_chars(body), nullptr, false);
  if (!req.is_object() || req.value("type", "") != words::kRequestType) {
    return fail("tunnel service: not a handshake request");
  }
  return {};
}

Result<void> write_handshake_reply(Stream& io, const Settings& s) {
  nlohmann::json reply = {
      {"type", words::kReplyType},
      {"serverAddress", s.server_address},
      {"serverRSDPort", s.announce_rsd_port ? s.rsd_port : 0},
      {"clientParameters", {{"address", s.client_address}, {"netmask", "ffff:ffff:ffff:ffff::"}, {"mtu", s.mtu}}},
  };
  if (s.reply_padding > 0) reply["padding"] = std::string(s.reply_padding, 'p');
  const std::string text = reply.dump();
  Bytes frame;
  append(frame, words::kHandshakeMagic);
  append_be(frame, static_cast<std::uint16_t>(text.size()));
  append(frame, text);
  return io.write(frame);
}

// A lockdown-style exchange: QueryType and GetValue.
void serve_plist(SimDevice& dev, Stream& io) {
  for (;;) {
    auto req = read_service_message(io);
    if (!req) return;
    const std::string request = device::string_at(*req, ld::kKeyRequest);
    plist::Dictionary reply;
    reply.add(std::string(ld::kKeyRequest), plist::make_string(request));
    if (request == ld::kQueryType) {
      reply.add(std::string(ld::kKeyType), plist::make_string(std::string(ld::kTypeLockdown)));
    } else if (request == ld::kGetValue) {
      if (auto v = dev.get_value(device::string_at(*req, ld::kKeyDomain), device::string_at(*req, ld::kKeyKey))) {
        reply.add(std::string(ld::kKeyValue), *v);
      } else {
        reply.add(std::string(ld::kKeyError), plist::make_string(std::string(ld::kErrMissingValue)));
      }
    } else {
      reply.add(std::string(ld::kKeyError), plist::make_string(std::string(ld::kErrInvalidRequest)));
    }
    if (!write_service_message(io, plist::Value(std::move(reply)))) return;
  }
}

// The check-in in front of a shim service.
bool checkin(Stream& io) {
  auto req = read_service_message(io);
  if (!req) return false;
  if (device::string_at(*req, ld::kKeyRequest) != ld::kRSDCheckin) {
    plist::Dictionary err;
    err.add(std::string(ld::kKeyError), plist::make_string(std::string(ld::kErrInvalidRequest)));
    (void)write_service_message(io, plist::Value(std::move(err)));  // the connection ends either way
    return false;
  }
  // One check-in gets two replies in a row, and both must be out before the service behind writes
  // anything of its own.
  for (const char* step : {"RSDCheckin", "StartService"}) {
    plist::Dictionary reply;
    reply.add("Request", plist::make_string(step));
    if (!write_service_message(io, plist::Value(std::move(reply)))) return false;
  }
  return true;
}

// A registered service of the device behind its shim name.
void serve_shim(SimDevice& dev, Stream& io, const std::string& name, const Context& ctx) {
  if (!checkin(io)) return;
  auto spec = dev.services().find(name);
  if (!spec || !spec->factory) return;
  auto handler = spec->factory(dev);
  ServiceSession session{dev, io, ctx};
  handler->serve(session);
}

}  // namespace

// `first`: the request's first byte when the caller has read it already.
static void serve_bulk(Stream& io, int first = -1) {
  for (;;) {
    // A request is one letter and an 8-byte big-endian count. first stands in for the letter once
    // only; later requests on the connection are read whole.
    std::uint8_t req[9];
    if (first >= 0) {
      req[0] = static_cast<std::uint8_t>(first);
      first = -1;
      if (!read_full(io, std::span(req + 1, 8))) return;
    } else if (!read_full(io, req)) {
      return;
    }
    std::uint64_t n = load_be(req + 1, 8);
    Bytes buf(256 * 1024, 0x5a);
    if (req[0] == 'R') {
      // The last piece is the rest: 600000 bytes go out as 262144, 262144 and 75712. A count of 0
      // sends nothing.
      while (n > 0) {
        const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
        if (!io.write(ByteView(buf).first(step))) return;
        n -= step;
      }
    } else if (req[0] == 'W') {
      // The content is dropped. The K follows only when all n bytes have arrived, so the client
      // can take it as the end of the transfer; with n = 0 it comes at once.
      while (n > 0) {
        auto got = io.read(std::span(buf).first(static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()))));
        if (!got) return;
        n -= *got;
      }
      const std::uint8_t ok = 'K';
      if (!io.write(ByteView(&ok, 1))) return;
    } else {
      return;
    }
  }
}

namespace {

// The tunnel stream, which stops being read once stall() is called: a
// device that stops reading (its pumps still end when the stream does).
class Stallable final : public Stream {
 public:
  explicit Stallable(Stream& inner) : inner_(inner) {}
  Result<std::size_t> read(std::span<std::uint8_t> b) override {
    std::unique_lock lock(mu_);
    // Passes straight through until stall() is called. After that a read stays here until
    // set_read_deadline() sets a time already reached, which wakes the wait and turns into a
    // timeout error.
    cv_.wait(lock, [&] { return !stalled_ || Clock::now() >= deadline_; });
    if (stalled_) return fail(Error("stalled tunnel: read deadline passed", ErrorKind::kTimeout));
    // The inner read can block for long; with mu_ held it would keep stall() and
    // set_read_deadline() waiting.
    lock.unlock();
    return inner_.read(b);
  }
  Result<void> write(ByteView d) override { return inner_.write(d); }
  void close() override { inner_.close(); }
  void set_read_deadline(Clock::time_point t) override {
    {
      std::lock_guard lock(mu_);
      deadline_ = t;
      cv_.notify_all();
    }
    inner_.set_read_deadline(t);
  }
  void set_write_deadline(Clock::time_point t) override { inner_.set_write_deadline(t); }
  void stall() {
    std::lock_guard lock(mu_);
    // Nothing sets this back. A read already inside inner_ still finishes; the one after it is
    // held.
    stalled_ = true;
  }

 private:
  Stream& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalled_ = false;
  Clock::time_point deadline_ = Clock::time_point::max();
};

class TunnelService final : public ServiceHandler {
 public:
  void serve(ServiceSession& session) override {
    SimDevice& dev = session.device;
    const Settings s = settings_of(dev);
    if (auto r = read_handshake_request(session.stream); !r) {
      log::warn("devsim tunnel: handshake", {{"error", r.error().text()}});
      return;
    }
    if (s.fault == "silent") {  // never answers the handshake
      while (!session.ctx.done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    if (s.fault == "stop_reading") {
      (void)write_handshake_reply(session.stream, s);  // the fault is the silence that follows
      while (!session.ctx.done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return;
    }
    // Listeners first, then the reply, then packets: the client dials the
    // directory as soon as it has the reply.
    Stallable link(session.stream);
    // link lives on this stack frame; run() joins the handler threads that use link_ before the
    // frame goes.
    link_ = &link;
    // kLater keeps the pumps still until run() calls net.start(), so no packet can get in front of
    // the handshake reply, which goes to the same stream.
    auto net = tw::TunnelNetwork::create(link, s.server_address, s.mtu,
                                         tw::TunnelNetwork::Pumps::kLater);
    if (!net) {
      log::warn("devsim tunnel: network", {{"error", net.error().text()}});
      return;
    }
    run(dev, **net, s, session);
  }

 private:
  using Serve = std::function<void(Stream&)>;

  void run(SimDevice& dev, tw::TunnelNetwork& net, const Settings& s, ServiceSession& session) {
    const Context& ctx = session.ctx;
    RsdConfig rsd;
    rsd.udid = dev.udid();
    rsd.fault = s.fault == "rst_stream"     ? RsdFault::kRstStream
                : s.fault == "goaway"       ? RsdFault::kGoAway
                : s.fault == "ping"         ? RsdFault::kPing
                : s.fault == "unknown_type" ? RsdFault::kUnknownType
                : s.fault == "bad_magic"    ? RsdFault::kBadMagic
                                            : RsdFault::kNone;
    std::uint16_t next_port = kFirstTunnelServicePort;
    // Ports are handed out in the order of the calls, and a port is used up even when listening on
    // it fails. rsd.services is filled without a lock, so every offer has to come before the
    // directory starts listening.
    auto offer = [&](const std::string& listed_name, Serve serve, bool int_port = false) {
      const std::uint16_t port = next_port++;
      tw::XpcDictionary entry;
      if (int_port) {
        entry["Port"] = std::int64_t{port};
      } else {
        entry["Port"] = std::to_string(port);
      }
      rsd.services[listed_name] = std::move(entry);
      listen(net, port, std::move(serve), ctx);
    };
    offer(std::string(kTunnelLockdownService), [&dev](Stream& io) { serve_plist(dev, io); },
          s.fault == "int_port");
    offer(std::string(kTunnelShimPlistService) + std::string(words::kShimSuffix), [&dev](Stream& io) {
      if (checkin(io)) serve_plist(dev, io);
    });
    // 'S' on the bulk service makes this device stop reading its tunnel.
    offer(std::string(kBulkService), [this](Stream& io) {
      // The letter has to be read here to catch S, so it is handed to serve_bulk(), which then
      // reads just the 8 count bytes of the first request.
      std::uint8_t op = 0;
      if (!read_full(io, std::span(&op, 1))) return;
      if (op == 'S') {
        link_->stall();
        return;
      }
      serve_bulk(io, op);
    });
    for (const std::string& name : dev.services().names()) {
      // The tunnel service is not offered inside its own tunnel, and the bulk service is on offer
      // already under its plain name.
      if (name == words::kTunnelService || name == kBulkService) continue;
      offer(name + std::string(words::kShimSuffix),
            [&dev, name, &ctx](Stream& io) { serve_shim(dev, io, name, ctx); });
    }
    // rsd is captured by reference and read by connection threads; it is complete now and no
    // longer changes.
    listen(net, s.rsd_port, [&rsd](Stream& io) {
      if (auto r = serve_rsd(io, rsd); !r) log::debug("devsim tunnel: directory", {{"error", r.error().text()}});
    }, ctx);
    if (auto r = write_handshake_reply(session.stream, s); !r) {
      stopping_ = true;
    } else {
      net.start();
    }
    while (net.pumps_running() && !ctx.done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The order matters: the flag ends the accept loops, close() frees handlers blocked on a
    // connection, and only then can the joins finish. The threads use net, rsd and dev by
    // reference, so run() must not return earlier.
    stopping_ = true;
    net.close();  // aborts every connection: their handlers return
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  // One accept loop per port; one thread per connection.
  void listen(tw::TunnelNetwork& net, std::uint16_t port, Serve serve, const Context& ctx) {
    auto l = net.listen(port);
    // A port that cannot be opened is logged and skipped; the directory still lists it, and the
    // other services go on.
    if (!l) {
      log::warn("devsim tunnel: listen", {{"error", l.error().text()}});
      return;
    }
    std::shared_ptr<tw::TcpListener> listener(std::move(*l));
    threads_.emplace_back([this, listener, serve = std::move(serve), &ctx] {
      std::list<std::jthread> conns;
      while (!stopping_ && !ctx.done()) {
        // The short timeout brings the loop back to its condition about ten times a second;
        // accept() itself gets a fresh context that knows nothing of stopping_ or ctx.
        auto c = listener->accept(Context().with_timeout(std::chrono::milliseconds(100)));
        if (!c) continue;
        conns.emplace_back([conn = std::shared_ptr<tw::TcpConn>(std::move(*c)), serve] {
          serve(*conn);
          conn->close();
        });
      }
      listener->close();
      for (auto& t : conns) t.join();
    });
  }

  std::atomic<bool> stopping_{false};
  std::list<std::jthread> threads_;
  Stallable* link_ = nullptr;
};

}  // namespace

// Plain: the tunnel's reader and writer work at once.
TOBRIN_DEVSIM_SERVICE(tunnel, std::string(device::tunnel::words::kTunnelService),
                      {.tls = false, .factory = [](SimDevice&) { return std::make_unique<TunnelService>(); }});

TOBRIN_DEVSIM_SERVICE(bulk, std::string(kBulkService),
                      {.tls = false, .factory = [](SimDevice&) {
                         // Without a tunnel there is no link to stall: S is an unknown letter here
                         // and ends the connection.
                         return std::make_unique<FunctionHandler>([](ServiceSession& s) { serve_bulk(s.stream); });
                       }});

}  // namespace tobrin::devsim::tunnel
