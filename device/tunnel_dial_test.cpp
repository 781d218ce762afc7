#include "device/tunnel.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "device/errors.h"
#include "device/manager.h"
#include "device/plist_fields.h"
#include "device/testing/sim_fixture.h"
#include "plist/message_codec.h"

namespace tobrin::device {
namespace {

using namespace std::chrono_literals;
using testing::kSimUdid;

// A tunnel as the tunnel subsystem hands it out: a directory with the shim
// lookup, and a network that dials plain loopback TCP.
class ServiceMap final : public ServiceDirectory {
 public:
  explicit ServiceMap(std::map<std::string, std::int64_t> m) : m_(std::move(m)) {}
  std::pair<std::int64_t, bool> get_port(std::string_view name) const override {
    if (auto it = m_.find(std::string(name)); it != m_.end()) return {it->second, true};
    if (auto it = m_.find(std::string(name) + ".shim.remote"); it != m_.end()) return {it->second, true};
    return {0, false};
  }
  std::map<std::string, std::int64_t> services() const override { return m_; }

 private:
  std::map<std::string, std::int64_t> m_;
};

class LoopbackNet final : public TunnelNet {
 public:
  Result<StreamPtr> dial_context(const Context& ctx, std::string_view network, std::string_view address) override {
    if (network != "tcp" && network != "tcp4" && network != "tcp6") return fail("test net: network " + std::string(network));
    auto close = address.rfind("]:");
    if (address.empty() || address.front() != '[' || close == std::string_view::npos)
      return fail("test net: address " + std::string(address));
    std::string host(address.substr(1, close - 1));
    in6_addr a6;
    in_addr a4;
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1 && inet_pton(AF_INET, host.c_str(), &a4) != 1)
      return fail("test net: host " + host);
    if (hang) {  // a connect that never finishes
      while (!ctx.done()) std::this_thread::sleep_for(5ms);
      return fail("test net: connect", ErrorKind::kTimeout);
    }
    return StreamPtr(TRY(net::connect_tcp(address, ctx)));
  }
  bool hang = false;
};

class TestTunnel final : public Tunnel {
 public:
  TestTunnel(std::map<std::string, std::int64_t> services, bool with_rsd = true, bool with_net = true)
      : map_(std::move(services)), with_rsd_(with_rsd), with_net_(with_net) {}
  void close() override {}
  TunnelNet* net() override { return with_net_ ? &net_ : nullptr; }
  std::string peer_addr() const override { return "127.0.0.1"; }
  ServiceDirectory* rsd() override { return with_rsd_ ? &map_ : nullptr; }
  bool alive() const override { return true; }
  LoopbackNet net_;

 private:
  ServiceMap map_;
  bool with_rsd_, with_net_;
};

// A device-side service on loopback: answers a check-in as scripted, then echoes.
class ServiceEnd {
 public:
  explicit ServiceEnd(std::vector<plist::Dictionary> checkin_replies) {
    listener_ = MUST(net::Listener::listen_tcp("127.0.0.1", 0));
    thread_ = std::thread([this, replies = std::move(checkin_replies)] {
      auto s = listener_->accept(Context().with_timeout(5s));
      if (!s) return;
      plist::MessageCodec codec;
      if (!replies.empty()) {
        auto body = codec.decode(**s);
        if (!body) return;
        checkin_ = MUST(plist::decode_plist_map(*body));
        for (const auto& r : replies) {
          if (!codec.encode(**s, plist::Value(r))) {
            saw_close_ = true;  // the client hung up already
            return;
          }
        }
      }
      std::uint8_t buf[64];
      for (;;) {
        auto n = (*s)->read(buf);
        if (!n) {
          saw_close_ = true;
          return;
        }
        if (!(*s)->write({buf, *n})) return;
      }
    });
  }
  ~ServiceEnd() {
    listener_->shutdown();
    if (thread_.joinable()) thread_.join();
  }
  std::int64_t port() const { return listener_->port(); }
  void join() { thread_.join(); }
  plist::Dictionary checkin_;
  bool saw_close_ = false;

 private:
  std::unique_ptr<net::Listener> listener_;
  std::thread thread_;
};

plist::Dictionary reply(std::string request, std::string error = "") {
  plist::Dictionary d;
  put(d, "Request", request);
  if (!error.empty()) put(d, "Error", error);
  return d;
}

void expect_echo(Stream& s) {
  ASSERT_TRUE(s.write(as_bytes("abc")));
  std::uint8_t buf[3];
  ASSERT_TRUE(read_full(s, buf));
  EXPECT_EQ(as_chars(buf), "abc");
}

TEST(TunnelDial, ListedServiceNeedsNoCheckin) {
  ServiceEnd end({});
  TestTunnel t({{"com.apple.afc", end.port()}});
  auto conn = MUST(dial_tunnel_service({}, t, "com.apple.afc"));
  expect_echo(*conn);  // the first bytes the service sees are ours, no check-in
}

TEST(TunnelDial, ShimServiceChecksIn) {
  ServiceEnd end({reply("RSDCheckin"), reply("StartService")});
  TestTunnel t({{"com.apple.afc.shim.remote", end.port()}});
  auto conn = MUST(dial_tunnel_service({}, t, "com.apple.afc"));
  expect_echo(*conn);
  conn->close();
  end.join();
  EXPECT_EQ(end.checkin_.size(), 3u);
  EXPECT_EQ(MUST(text_field(end.checkin_, "Request")), "RSDCheckin");
  EXPECT_EQ(MUST(text_field(end.checkin_, "ProtocolVersion")), "2");
  EXPECT_EQ(MUST(text_field(end.checkin_, "Label")), "tobrin");
}

TEST(TunnelDial, BadCheckinRepliesFailAndClose) {
  struct Case {
    const char* name;
    std::vector<plist::Dictionary> replies;
    const char* error;
  };
  std::vector<Case> cases = {
      {"error in the first reply", {reply("RSDCheckin", "Denied"), reply("StartService")}, "\"RSDCheckin\": device error: Denied"},
      {"wrong second reply", {reply("RSDCheckin"), reply("Other")}, "\"StartService\": unexpected request \"Other\""},
  };
  for (const Case& c : cases) {
    ServiceEnd end(c.replies);
    TestTunnel t({{"svc.shim.remote", end.port()}});
    auto r = dial_tunnel_service({}, t, "svc");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    EXPECT_NE(r.error().text().find("check in to service \"svc\""), std::string::npos);
    end.join();
    EXPECT_TRUE(end.saw_close_) << c.name;
  }
}

TEST(TunnelDial, MissingPartsAndTimeLimit) {
  TestTunnel no_rsd({}, false, true);
  EXPECT_TRUE(dial_tunnel_service({}, no_rsd, "x").error().is(kErrNoDialer));
  TestTunnel no_net({{"x", 1}}, true, false);
  EXPECT_TRUE(dial_tunnel_service({}, no_net, "x").error().is(kErrNoDialer));
  TestTunnel empty({});
  auto nf = dial_tunnel_service({}, empty, "x");
  ASSERT_FALSE(nf);
  EXPECT_TRUE(nf.error().is(kErrServiceNotFound));
  EXPECT_NE(nf.error().text().find("\"x\""), std::string::npos);

  TestTunnel slow({{"svc", 9}});
  slow.net_.hang = true;
  auto start = Clock::now();
  auto r = dial_tunnel_service({}, slow, "svc", {.connect_timeout = 50ms});
  ASSERT_FALSE(r);
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_NE(r.error().text().find("service \"svc\" at [127.0.0.1]:9"), std::string::npos) << r.error().text();
}

TEST(TunnelDial, SilentCheckinIsBoundedByTheContext) {
  auto listener = MUST(net::Listener::listen_tcp("127.0.0.1", 0));
  std::thread peer([&] {
    auto s = listener->accept(Context().with_timeout(5s));
    if (!s) return;
    std::uint8_t b[256];
    while ((*s)->read(b)) {
    }
  });
  TestTunnel t({{"svc.shim.remote", listener->port()}});
  auto start = Clock::now();
  auto r = dial_tunnel_service(Context().with_timeout(100ms), t, "svc");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_LT(Clock::now() - start, 2s);
  peer.join();
}

// The device's dial: through the tunnel first, lockdown for what the tunnel lacks.
TEST(TunnelDial, DeviceFallsBackToLockdownAndDialDirectKeepsTheTunnel) {
  testing::SimFixture f;
  f.sim().device(kSimUdid)->services().add(
      "test.lockdown.only", {.tls = false, .factory = [](devsim::SimDevice&) {
                               return std::make_unique<devsim::FunctionHandler>([](devsim::ServiceSession& s) {
                                 (void)s.stream.write(as_bytes("L"));  // the client's reading is under test
                               });
                             }});
  ServiceEnd end({});
  auto tunnel = std::make_shared<TestTunnel>(std::map<std::string, std::int64_t>{{"test.tunnel", end.port()}});
  auto m = f.manager();
  auto d = MUST(m.get_with_connection({}, kSimUdid, ""));
  d->set_tunnel(tunnel);
  EXPECT_EQ(d->list_services()->count("test.tunnel"), 1u);

  auto via_tunnel = MUST(d->dial({}, "test.tunnel"));
  expect_echo(*via_tunnel);

  auto fallback = MUST(d->dial({}, "test.lockdown.only"));
  std::uint8_t b[1];
  ASSERT_TRUE(read_full(*fallback, b));
  EXPECT_EQ(b[0], 'L');

  auto direct = d->dial_direct({}, "test.tunnel");  // lockdown does not know it
  ASSERT_FALSE(direct);
  EXPECT_TRUE(direct.error().is(kErrServiceNotFound));
  EXPECT_EQ(d->tunnel(), tunnel);
}

}  // namespace
}  // namespace tobrin::device
