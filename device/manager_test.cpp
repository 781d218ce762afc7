#include "device/manager.h"

#include <gtest/gtest.h>

#include "base/net.h"
#include "device/testing/sim_fixture.h"
#include "device/usbmux_protocol.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device {
namespace {

using namespace std::chrono_literals;
using testing::kSimUdid;
using testing::SimFixture;
using testing::thread_count;

devsim::ServiceSpec echo_service(bool tls) {
  return {.tls = tls, .factory = [](devsim::SimDevice&) {
            return std::make_unique<devsim::FunctionHandler>([](devsim::ServiceSession& s) {
              std::uint8_t buf[256];
              for (;;) {
                auto n = s.stream.read(buf);
                if (!n || !s.stream.write({buf, *n})) return;
              }
            });
          }};
}

void expect_echo(Stream& s) {
  ASSERT_TRUE(s.write(as_bytes("hello")));
  std::uint8_t buf[5];
  ASSERT_TRUE(read_full(s, buf));
  EXPECT_EQ(as_chars(buf), "hello");
}

devsim::SimDeviceConfig sim_device(std::string udid, std::string type, std::uint32_t id) {
  devsim::SimDeviceConfig c;
  c.udid = std::move(udid);
  c.connection_type = std::move(type);
  c.device_id = id;
  return c;
}

TEST(DeviceProperties, MajorVersion) {
  for (auto [v, want] : std::vector<std::pair<const char*, int>>{{"17.2.1", 17}, {"9", 9}, {"", 0}, {"beta", 0}, {"16b", 16}}) {
    DeviceProperties p;
    p.product_version = v;
    EXPECT_EQ(p.major_version(), want) << v;
  }
}

TEST(DeviceManager, ListOrdersByConnectionAndPicksUsb) {
  devsim::Scenario sc;
  sc.devices = {sim_device("NET-A", "Network", 1), sim_device("USB-B", "USB", 2), sim_device("ODD-C", "", 3),
                sim_device("USB-D", "USB", 4), sim_device("USB-B", "Network", 5)};
  sc.devices[4].udid = "NET-E";
  SimFixture f(sc);
  auto m = f.manager();
  auto list = MUST(m.list());
  std::vector<std::string> order;
  for (auto& d : list) order.push_back(d->udid);
  EXPECT_EQ(order, (std::vector<std::string>{"USB-B", "USB-D", "ODD-C", "NET-A", "NET-E"}));
  EXPECT_EQ(list[0]->device_id, 2);
  EXPECT_EQ(list[0]->properties.connection_type, "USB");

  EXPECT_EQ(MUST(m.get_with_connection({}, "NET-A", ""))->udid, "NET-A");
  auto missing = m.get_with_connection({}, "NOPE", "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrDeviceNotFound));
  auto many = m.get_with_connection({}, "", "Network");
  ASSERT_FALSE(many);
  EXPECT_NE(many.error().text().find("2 devices match"), std::string::npos);
  EXPECT_NE(many.error().text().find("NET-A (Network)"), std::string::npos);
  EXPECT_NE(many.error().text().find("NET-E (Network)"), std::string::npos);
  auto usb_only = m.get_with_connection({}, "", "");  // two USB devices: no choice
  EXPECT_FALSE(usb_only);
}

TEST(DeviceManager, SameDeviceOverUsbAndNetworkPrefersUsb) {
  devsim::Scenario sc;
  sc.devices = {sim_device("NET-1", "Network", 1), sim_device("USB-1", "USB", 2)};
  SimFixture f(sc);
  auto m = f.manager();
  EXPECT_EQ(MUST(m.get_with_connection({}, "", ""))->udid, "USB-1");
}

TEST(DeviceManager, DialOpensServicesPlainAndTls) {
  SimFixture f;
  auto* dev = f.sim().device(kSimUdid);
  dev->services().add("test.echo.tls", echo_service(true));
  dev->services().add("test.echo.plain", echo_service(false));
  auto m = f.manager();
  auto d = MUST(m.get_with_connection({}, kSimUdid, "USB"));
  for (const char* name : {"test.echo.tls", "test.echo.plain"}) {
    auto conn = d->dial(Context().with_timeout(5s), name);
    ASSERT_TRUE(conn) << name << ": " << conn.error().text();
    EXPECT_EQ((*conn)->tls_enabled(), std::string_view(name) == "test.echo.tls");
    expect_echo(**conn);
    (*conn)->close();
  }
  auto unknown = d->dial({}, "com.example.none");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(kErrServiceNotFound));
  EXPECT_NE(unknown.error().text().find("\"com.example.none\""), std::string::npos);
}

// One session per call: its services start through the one lockdown
// session, at one daemon connection each, and the pair record is read on the
// connection that then carries lockdown.
TEST(DeviceManager, SessionStartsEveryServiceThroughOneLockdownSession) {
  SimFixture f;
  auto* dev = f.sim().device(kSimUdid);
  dev->services().add("test.echo.tls", echo_service(true));
  dev->services().add("test.echo.plain", echo_service(false));
  auto counted = std::make_shared<std::atomic<int>>(0);
  auto m = f.manager({.usbmux_connections = counted});
  auto d = MUST(m.get_with_connection({}, kSimUdid, "USB"));
  ASSERT_TRUE(f.store().remove(kSimUdid));  // the daemon's record, read once
  int before = f.sim().accepted_connections();
  *counted = 0;
  auto session = MUST(m.open_session(Context().with_timeout(5s), *d));
  EXPECT_EQ(f.sim().accepted_connections() - before, 1);
  EXPECT_FALSE(session->pair_record().host_id.empty());
  session->lockdown().bind(Context().with_timeout(5s));
  EXPECT_TRUE(session->lockdown().get_value("", "SerialNumber"));  // a session's value
  DevicePtr in_session = session->device();
  EXPECT_EQ(in_session->udid, d->udid);
  for (const char* name : {"test.echo.tls", "test.echo.plain", "test.echo.tls"}) {
    auto conn = in_session->dial(Context().with_timeout(5s), name);
    ASSERT_TRUE(conn) << name << ": " << conn.error().text();
    EXPECT_EQ((*conn)->tls_enabled(), std::string_view(name) == "test.echo.tls");
    expect_echo(**conn);
    (*conn)->close();
  }
  EXPECT_EQ(f.sim().accepted_connections() - before, 4);
  EXPECT_EQ(*counted, 4);
  auto unknown = session->start_service(Context().with_timeout(5s), "com.example.none");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().is(kErrServiceNotFound)) << unknown.error().text();
  EXPECT_TRUE(session->start_service(Context().with_timeout(5s), "test.echo.plain"));  // still usable
  session->close();
  auto after = in_session->dial(Context().with_timeout(5s), "test.echo.plain");
  ASSERT_FALSE(after);
  EXPECT_NE(after.error().text().find("has ended"), std::string::npos) << after.error().text();
  session.reset();
  EXPECT_FALSE(in_session->dial(Context().with_timeout(5s), "test.echo.plain"));  // the session is gone
}

TEST(DeviceManager, PairRecordFromStoreFirstThenDaemon) {
  SimFixture f;
  f.sim().device(kSimUdid)->services().add("test.echo", echo_service(true));
  auto m = f.manager();
  auto d = MUST(m.get_with_connection({}, kSimUdid, ""));
  // A broken record in the store wins over the daemon's.
  PairRecord broken = f.record(kSimUdid);
  broken.host_private_key.clear();
  ASSERT_TRUE(f.store().save(broken));
  auto r = d->dial({}, "test.echo");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("no host certificate or key"), std::string::npos) << r.error().text();
  ASSERT_TRUE(f.store().remove(kSimUdid));
  EXPECT_TRUE(d->dial({}, "test.echo"));

  // Neither has one.
  ASSERT_TRUE(m.delete_pair_record(kSimUdid));
  EXPECT_FALSE(f.sim().daemon_pair_record(kSimUdid));
  auto none = d->dial({}, "test.echo");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kErrNoPairRecord)) << none.error().text();
  EXPECT_NE(none.error().text().find("device: pair record of"), std::string::npos);
}

TEST(DeviceManager, FailedServiceConnectLeavesNoConnection) {
  SimFixture f;
  // Listed by lockdown, but nothing answers on its port.
  f.sim().device(kSimUdid)->services().add("test.dead", {.tls = false, .factory = nullptr});
  auto m = f.manager();
  auto d = MUST(m.get_with_connection({}, kSimUdid, ""));
  f.quiesce();
  int before = net::open_fd_count();
  auto r = d->dial({}, "test.dead");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("device: connect to service \"test.dead\""), std::string::npos) << r.error().text();
  f.quiesce();
  EXPECT_EQ(net::open_fd_count(), before);
}

TEST(DeviceManager, SilentDeviceAndCancelEndPromptly) {
  devsim::Scenario sc;
  sc.devices = {sim_device("MUTE-1", "USB", 1)};
  sc.devices[0].lockdown_fault = "silent";
  SimFixture f(sc);
  auto m = f.manager();
  auto d = MUST(m.get_with_connection({}, "MUTE-1", ""));
  auto start = Clock::now();
  auto r = d->dial(Context().with_timeout(100ms), "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_LT(Clock::now() - start, 2s);

  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  start = Clock::now();
  EXPECT_FALSE(d->dial(Context(stop.get_token(), Clock::time_point::max()), "x"));
  EXPECT_LT(Clock::now() - start, 2s);
  canceller.join();

  // Without a deadline of the caller's, the manager's own bound applies.
  DeviceManagerOptions o;
  o.default_timeout = 100ms;
  auto bounded = f.manager(std::move(o));
  auto d2 = MUST(bounded.get_with_connection({}, "MUTE-1", ""));
  start = Clock::now();
  EXPECT_FALSE(d2->dial({}, "x"));
  EXPECT_LT(Clock::now() - start, 2s);

  // Opening lockdown alone also keeps to the caller's deadline, not the 30 s default.
  start = Clock::now();
  auto ld = m.open_lockdown(Context().with_timeout(100ms), *d);
  ASSERT_FALSE(ld);
  EXPECT_TRUE(ld.error().is_timeout()) << ld.error().text();
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(DeviceManager, LockdownTcpSerialAndDelete) {
  SimFixture f;
  auto m = f.manager();
  auto d = MUST(m.get_with_connection({}, kSimUdid, ""));
  auto ld = MUST(m.open_lockdown({}, *d));
  EXPECT_TRUE(ld->conn().tls_enabled());
  ld->close();

  m.fill_serial_number({}, *d);
  EXPECT_EQ(d->properties.serial_number, "F2LZK0ABCDEF");

  auto raw = MUST(m.open_tcp({}, *d, 62078));  // plain lockdown stream
  raw->close();
  EXPECT_FALSE(m.open_tcp({}, *d, 1234));

  auto empty = m.delete_pair_record("");
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("empty device identifier"), std::string::npos);
  ASSERT_TRUE(f.store().save(f.record(kSimUdid)));
  ASSERT_TRUE(m.delete_pair_record(kSimUdid));
  EXPECT_FALSE(f.store().load(kSimUdid));
  EXPECT_FALSE(f.sim().daemon_pair_record(kSimUdid));
  EXPECT_TRUE(m.delete_pair_record(kSimUdid));  // gone already: still fine
}

TEST(DeviceManager, DeviceWithoutDialFunction) {
  Device d;
  auto r = d.dial({}, "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrNoDialer));
  EXPECT_TRUE(d.dial_direct({}, "x").error().is(kErrNoDialer));
  EXPECT_FALSE(d.list_services());
}

TEST(DeviceManager, SubscribeSeesDevicesComeAndGoAndStopsClean) {
  SimFixture f;
  f.quiesce();
  int fds = net::open_fd_count();
  int threads = thread_count();
  {
    auto m = f.manager();
    auto sub = MUST(m.subscribe({}));
    auto first = sub->events().pop(Context().with_timeout(5s));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, DeviceEventKind::kAttached);
    EXPECT_EQ(first->device->udid, kSimUdid);
    std::int64_t first_id = first->device->device_id;

    ASSERT_TRUE(f.sim().detach(kSimUdid));
    ASSERT_TRUE(f.sim().add_device(sim_device("NEW-1", "USB", 0)));
    ASSERT_TRUE(f.sim().attach(kSimUdid));
    struct Want {
      DeviceEventKind kind;
      std::string udid;
    };
    for (const Want& w : std::vector<Want>{{DeviceEventKind::kDetached, kSimUdid},
                                           {DeviceEventKind::kAttached, "NEW-1"},
                                           {DeviceEventKind::kAttached, kSimUdid}}) {
      auto ev = sub->events().pop(Context().with_timeout(5s));
      ASSERT_TRUE(ev);
      EXPECT_EQ(ev->kind, w.kind);
      // The daemon's detach names only the number; the udid comes from the attach.
      EXPECT_EQ(ev->device->udid, w.udid);
      if (w.kind == DeviceEventKind::kDetached) {
        EXPECT_EQ(ev->device->device_id, first_id);
      }
    }
    auto start = Clock::now();
    sub->stop();
    sub->stop();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(sub->events().closed());
  }
  f.quiesce();
  EXPECT_EQ(testing::settled(fds, net::open_fd_count), fds);
  EXPECT_EQ(testing::settled(threads, thread_count), threads);
}

TEST(DeviceManager, RefusedListenIsAnErrorAndLeavesNothing) {
  test_util::TempDir dir;
  auto listener = MUST(net::Listener::listen_unix(dir.file("d.sock")));
  std::thread daemon([&] {
    auto s = MUST(listener->accept(Context().with_timeout(5s)));
    std::uint8_t h[16];
    MUST(read_full(*s, h));
    Bytes body(load_le<std::uint32_t>(h) - 16);
    MUST(read_full(*s, body));
    plist::Dictionary r;
    r.add("MessageType", plist::make_string("Result"));
    r.add("Number", plist::make_uint(6));
    Bytes reply = MUST(plist::encode_plist(plist::Value(r), plist::Encoding::kXml));
    Bytes out;
    for (std::uint32_t v : {static_cast<std::uint32_t>(reply.size() + 16), 1u, 8u, 1u}) append_le(out, v);
    append(out, reply);
    MUST(s->write(out));
  });
  DeviceManager m({.usbmux_address = dir.file("d.sock")});
  auto sub = m.subscribe({});
  daemon.join();
  ASSERT_FALSE(sub);
  EXPECT_NE(sub.error().text().find("listen failed with result 6"), std::string::npos) << sub.error().text();
}

TEST(UsbmuxListen, CancelPutsTheContextErrorAndClosesInOrder) {
  SimFixture f;
  f.quiesce();
  int fds = net::open_fd_count();
  int threads = thread_count();
  {
    auto mux = f.mux();
    CancelScope scope(Context{});
    auto listen = MUST(mux->listen(scope.context()));
    auto ev = listen.events->pop(Context().with_timeout(5s));
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->message_type, usbmux::kAttached);
    ASSERT_TRUE(f.sim().detach(kSimUdid));
    // Wait until the detach is queued, then cancel: it stays readable.
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(5ms);
      if (f.sim().listener_count() > 0) break;
    }
    std::this_thread::sleep_for(50ms);
    auto start = Clock::now();
    scope.cancel();
    auto err = listen.errors->pop(Context().with_timeout(5s));
    EXPECT_LT(Clock::now() - start, 1s);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err->is_cancelled()) << err->text();
    auto queued = listen.events->pop(Context().with_timeout(1s));
    ASSERT_TRUE(queued);
    EXPECT_EQ(queued->message_type, usbmux::kDetached);
    EXPECT_FALSE(listen.events->pop(Context().with_timeout(1s)));
    EXPECT_TRUE(listen.errors->closed());
    mux->close();
  }
  f.quiesce();
  EXPECT_EQ(testing::settled(fds, net::open_fd_count), fds);
  EXPECT_EQ(testing::settled(threads, thread_count), threads);
}

TEST(UsbmuxListen, DaemonClosingEndsTheReaderWithTheReadError) {
  testing::ScriptedPeer daemon([](net::FdStream& s) {
    std::uint8_t h[16];
    MUST(read_full(s, h));
    Bytes body(load_le<std::uint32_t>(h) - 16);
    MUST(read_full(s, body));
    plist::Dictionary ok;
    ok.add("MessageType", plist::make_string("Result"));
    ok.add("Number", plist::make_uint(0));
    Bytes reply = MUST(plist::encode_plist(plist::Value(ok), plist::Encoding::kXml));
    Bytes out;
    for (std::uint32_t v : {static_cast<std::uint32_t>(reply.size() + 16), 1u, 8u, 1u}) append_le(out, v);
    append(out, reply);
    // Then one packet that is not an event.
    for (std::uint32_t v : {16u + 3u, 1u, 8u, 0u}) append_le(out, v);
    append(out, std::string_view("bad"));
    MUST(s.write(out));
  });
  UsbmuxConn mux(daemon.take());
  auto listen = MUST(mux.listen({}));
  auto err = listen.errors->pop(Context().with_timeout(5s));
  ASSERT_TRUE(err);
  EXPECT_NE(err->text().find("usbmux: decode event"), std::string::npos) << err->text();
  EXPECT_FALSE(listen.events->pop(Context().with_timeout(1s)));
}

}  // namespace
}  // namespace tobrin::device
