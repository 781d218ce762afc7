/*
 * Runs the packet pumps, and TCP connections on top of them, inside one process, with socket pairs
 * in place of a real tunnel. Some tests join two networks through Link and talk between listen()
 * and dial_context(). Others put a network on one end of a pair and play the far end by hand, with
 * raw bytes or with a wrapper stream that fails, blocks or measures the writes. The networks only
 * borrow their streams, so a stream has to stay alive until its network is closed. Server sides
 * that block run on their own thread, and the test joins them through a future.
 */
#include "device/tunnel/network.h"

#include <gtest/gtest.h>

#include <future>
#include <condition_variable>
#include <numeric>
#include <random>

#include "base/net.h"

namespace tobrin::device::tunnel {
namespace {

// Both addresses lie in the same /64, the prefix length every interface gets, so each end counts
// the other as on its own link.
constexpr const char* kHost = "fd00::2";
constexpr const char* kDevice = "fd00::1";

// Two networks of this process joined by a socket pair: the host end and a
// device end, each with its own interface.
struct Link {
  // Declared before the networks and so destroyed after them: a network uses its borrowed stream
  // until close() has joined the pumps.
  std::unique_ptr<net::FdStream> host_stream, device_stream;
  std::unique_ptr<TunnelNetwork> host, device;

  explicit Link(std::uint32_t mtu = 1500) {
    auto [a, b] = MUST(net::socket_pair());
    host_stream = std::move(a);
    device_stream = std::move(b);
    host = MUST(TunnelNetwork::create(*host_stream, kHost, mtu));
    device = MUST(TunnelNetwork::create(*device_stream, kDevice, mtu));
  }
  ~Link() {
    host->close();
    device->close();
  }
};

// Bytes that show both loss and reordering. The i * 7 term alone repeats every 256 bytes, so a
// swap of two aligned blocks would go unseen; i >> 11 adds one more for every 2048 bytes. With
// seed 1, b[0] is 1, b[1] is 8 and b[2048] is 2 (1 + 14336 + 1, modulo 256).
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 11));
  return b;
}

// A failed read_full is passed on as the error, so a caller never gets a partly filled buffer.
Result<Bytes> read_exactly(Stream& s, std::size_t n) {
  Bytes b(n);
  TRY(read_full(s, b));
  return b;
}

// Sends 3 MiB up and then 2 MiB down, far more than one packet holds, so the data has to cross as
// many segments in each direction. The two patterns have different seeds, so data echoed from the
// wrong direction would not compare equal.
TEST(TunnelNetwork, CarriesDataBothWaysIntact) {
  Link link;
  auto listener = MUST(link.device->listen(7000));
  const Bytes up = pattern(3 << 20, 1);
  const Bytes down = pattern(2 << 20, 9);
  // The server reads all of `up` before it writes, and returns what it got only after it has seen
  // the close. A connection that ends with any error other than end of stream therefore fails the
  // test even when all the bytes arrived.
  auto server = std::async(std::launch::async, [&]() -> Result<Bytes> {
    auto c = TRY(listener->accept(Context().with_timeout(std::chrono::seconds(10))));
    Bytes got = TRY(read_exactly(*c, up.size()));
    TRY(c->write(down));
    Bytes tail(1);
    auto end = c->read(tail);  // the host closes: end of stream
    if (end || !end.error().is_end_of_stream()) return fail("expected end of stream");
    return got;
  });
  auto conn = link.host->dial_context(Context().with_timeout(std::chrono::seconds(10)), "tcp",
                                      "[fd00::1]:7000");
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE((*conn)->write(up));
  auto back = read_exactly(**conn, down.size());
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, down);
  (*conn)->close();
  // The close has to come before this: the server's last read has no deadline and waits for the
  // end of stream.
  auto got = server.get();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, up);
}

// Both links use the same two addresses and the same port 7001 in one process. Each server sends
// its own name, so a packet or connection handed to the wrong interface shows up as the wrong
// word.
TEST(TunnelNetwork, TunnelsWithTheSameAddressesStayApart) {
  Link one, two;
  auto l1 = MUST(one.device->listen(7001));
  auto l2 = MUST(two.device->listen(7001));
  // The listener is captured by reference and must outlive the future; the name is copied because
  // the parameter is gone once serve returns.
  auto serve = [](TcpListener& l, std::string name) {
    return std::async(std::launch::async, [&l, name]() -> Result<void> {
      auto c = TRY(l.accept(Context().with_timeout(std::chrono::seconds(10))));
      TRY(c->write(as_bytes(name)));
      std::uint8_t b[1];
      (void)c->read(b);  // until the other side closes
      return {};
    });
  };
  auto s1 = serve(*l1, "one");
  auto s2 = serve(*l2, "two");
  const Context ctx = Context().with_timeout(std::chrono::seconds(10));
  // Dialled in the opposite order to the servers' start, so that matching by order of arrival
  // would give the wrong names. "tcp6" and "tcp4" both have to reach the IPv6 address.
  auto c2 = MUST(two.host->dial_context(ctx, "tcp6", "[fd00::1]:7001"));
  auto c1 = MUST(one.host->dial_context(ctx, "tcp4", "[fd00::1]:7001"));
  EXPECT_EQ(MUST(read_exactly(*c1, 3)), Bytes(as_bytes("one").begin(), as_bytes("one").end()));
  EXPECT_EQ(MUST(read_exactly(*c2, 3)), Bytes(as_bytes("two").begin(), as_bytes("two").end()));
  // Each server sits in a read without a deadline, so both connections are closed before the
  // futures are collected.
  c1->close();
  c2->close();
  EXPECT_TRUE(s1.get());
  EXPECT_TRUE(s2.get());
}

TEST(TunnelNetwork, DialChecksRunInOrder) {
  Link link;
  struct Case {
    const char* network;
    const char* address;
    const char* text;
  };
  // Each row breaks one check, except the last, which has both a bad port and a bad network: it
  // must report the port, because that check comes first. 0 and 65536 are the nearest values
  // outside the range on either side, and the 20-digit port does not fit in 64 bits.
  const Case cases[] = {
      {"tcp", "fd00::1:58783", "too many colons"},
      {"tcp", "[fd00::1]", "missing port"},
      {"tcp", "[fd00::1:58783", "missing ']'"},
      {"tcp", "[fd00::1]:http", "\"http\" is not a decimal number"},
      {"tcp", "[fd00::1]:", "not a decimal number"},
      {"tcp", "[fd00::1]:0", "port 0 outside 1..65535"},
      {"tcp", "[fd00::1]:65536", "port 65536 outside"},
      {"tcp", "[fd00::1]:-1", "port -1 outside"},
      {"tcp", "[fd00::1]:99999999999999999999", "not a decimal number"},
      {"tcp", "device.local:80", "\"device.local\" is not an IP address"},
      {"udp", "[fd00::1]:80", "network \"udp\" is not tcp"},
      {"udp", "[fd00::1]:0", "port 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = link.host->dial_context(Context(), c.network, c.address);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
  }
}

// Covers three ways for a dial to fail: a context stopped beforehand, a peer that refuses, and a
// peer that never answers. Each must give its own error kind.
TEST(TunnelNetwork, DialEndsWithTheContextOrTheRefusal) {
  Link link;
  std::stop_source stopped;
  stopped.request_stop();
  auto cancelled = link.host->dial_context(Context(stopped.get_token(), Clock::time_point::max()),
                                           "tcp", "[fd00::1]:7002");
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(cancelled.error().is_cancelled());

  // The device's address exists but nothing listens on port 7002, so its stack turns the
  // connection down well before the 10 seconds are over.
  auto refused = link.host->dial_context(Context().with_timeout(std::chrono::seconds(10)), "tcp",
                                         "[fd00::1]:7002");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().root_kind(), ErrorKind::kRefused) << refused.error().text();

  // Nobody at this address: the context's deadline ends the dial.
  const auto start = Clock::now();
  auto silent = link.host->dial_context(Context().with_timeout(std::chrono::milliseconds(300)),
                                        "tcp", "[fd00::99]:7002");
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().is_timeout()) << silent.error().text();
  // The wide margin over 300 ms allows for a slow machine while still catching a dial that ignores
  // its context.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // None of the three failed dials may leave a connection behind on the interface.
  EXPECT_EQ(link.host->interface_ForTesting().connections_ForTesting(), 0);
}

TEST(TunnelNetwork, CloseLeavesNoInterfaceConnectionOrPump) {
  // Counted before the link opens its socket pair, so the comparison at the end covers everything
  // the link opened.
  const int fds_before = net::open_fd_count();
  std::shared_ptr<NetInterface> iface;
  // Declared outside the block so that the connection outlives its network; releasing it
  // afterwards must still work.
  std::unique_ptr<Stream> conn;
  {
    Link link;
    auto listener = MUST(link.device->listen(7003));
    conn = MUST(link.host->dial_context(Context().with_timeout(std::chrono::seconds(10)), "tcp",
                                        "[fd00::1]:7003"));
    auto accepted = MUST(listener->accept(Context().with_timeout(std::chrono::seconds(10))));
    EXPECT_GT(link.host->interface_ForTesting().connections_ForTesting(), 0);
    auto reader = std::async(std::launch::async, [&] {
      std::uint8_t b[16];
      return conn->read(b);
    });
    // Gives the reader time to block inside read(). If it is late, its read starts on an aborted
    // connection and has to fail just the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    NetInterface& host_iface = link.host->interface_ForTesting();
    link.host->close();
    EXPECT_FALSE(link.host->pumps_running());
    EXPECT_EQ(host_iface.connections_ForTesting(), 0);
    EXPECT_TRUE(host_iface.removed_ForTesting());
    auto r = reader.get();  // the blocked reader is released with an error
    ASSERT_FALSE(r);
    EXPECT_FALSE(conn->write(as_bytes("x")));
  }
  conn.reset();
  EXPECT_EQ(net::open_fd_count(), fds_before);
}

// Takes one connection through a deadline that passes, a deadline moved while a read is blocked,
// and a write deadline, and then checks that it is still usable. A timeout must not end the
// connection.
TEST(TunnelNetwork, ConnectionDeadlinesBoundAndWakeBlockedCalls) {
  Link link;
  auto listener = MUST(link.device->listen(7006));
  auto conn = MUST(link.host->dial_context(Context().with_timeout(std::chrono::seconds(10)), "tcp",
                                           "[fd00::1]:7006"));
  auto accepted = MUST(listener->accept(Context().with_timeout(std::chrono::seconds(10))));
  std::uint8_t b[8];
  conn->set_read_deadline(Clock::now() + std::chrono::milliseconds(100));
  auto r = conn->read(b);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
  // A deadline stays set after it has passed, so it is lifted here; otherwise the next read would
  // end at once instead of blocking.
  conn->set_read_deadline(Clock::time_point::max());
  auto blocked = std::async(std::launch::async, [&] { return conn->read(b); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Moving the deadline to the present must wake a read that is already waiting, not just limit
  // later ones.
  conn->set_read_deadline(Clock::now());
  auto woken = blocked.get();
  ASSERT_FALSE(woken);
  EXPECT_TRUE(woken.error().is_timeout());
  // The device does not read: the window fills and the write ends at its deadline.
  conn->set_write_deadline(Clock::now() + std::chrono::milliseconds(300));
  // 8 MiB is meant to be more than the send buffer and the peer's window take together, so the
  // write cannot complete while `accepted` is not read.
  auto w = conn->write(Bytes(8u << 20, 1));
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().is_timeout());
  // Data still flows afterwards in the other direction.
  ASSERT_TRUE(accepted->write(as_bytes("ok")));
  conn->set_read_deadline(Clock::time_point::max());
  EXPECT_EQ(MUST(read_exactly(*conn, 2)), Bytes({'o', 'k'}));
}

// A stream whose writes fail after the first few.
class FailingWrites final : public Stream {
 public:
  explicit FailingWrites(Stream& inner, int ok) : inner_(inner), ok_(ok) {}
  Result<std::size_t> read(std::span<std::uint8_t> b) override { return inner_.read(b); }
  Result<void> write(ByteView d) override {
    // The old value is tested, so exactly `ok` writes pass: with 2, the calls see 2 and 1 and go
    // through, and the third sees 0 and fails. A failed write passes nothing to the inner stream.
    if (ok_-- <= 0) return fail("link broke", ErrorKind::kIo);
    return inner_.write(d);
  }
  void close() override { inner_.close(); }
  void set_read_deadline(Clock::time_point t) override { inner_.set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { inner_.set_write_deadline(t); }

 private:
  Stream& inner_;
  // Atomic because the outbound pump's thread counts it down while the object belongs to the
  // test's thread.
  std::atomic<int> ok_;
};

// With 0 allowed writes the first packet of the dial already fails. The far end `b` stays open and
// silent, so the inbound pump has no reason of its own to stop: wait() returns only if the failed
// write ends the reader too.
TEST(TunnelNetwork, AFailedPacketWriteEndsBothPumps) {
  auto [a, b] = MUST(net::socket_pair());
  FailingWrites failing(*a, 0);
  auto host = MUST(TunnelNetwork::create(failing, kHost, 1500));
  auto dial = host->dial_context(Context().with_timeout(std::chrono::milliseconds(500)), "tcp",
                                 "[fd00::1]:7004");
  EXPECT_FALSE(dial);
  host->wait();
  auto why = host->pump_error();
  ASSERT_TRUE(why);
  // The error has to name the write that broke the link, not the reader being woken as a result.
  EXPECT_NE(why->text().find("write packets"), std::string::npos) << why->text();
  host->close();
}

// A link that takes no packet: every write waits until the deadline.
class StuckWrites final : public Stream {
 public:
  explicit StuckWrites(Stream& inner) : inner_(inner) {}
  Result<std::size_t> read(std::span<std::uint8_t> b) override { return inner_.read(b); }
  Result<void> write(ByteView) override {
    std::unique_lock lock(mu_);
    // There is no timed wait, so the deadline is looked at only on entry and after a notification.
    cv_.wait(lock, [&] { return Clock::now() >= deadline_; });
    return fail(Error("write deadline passed", ErrorKind::kTimeout));
  }
  void close() override { inner_.close(); }
  void set_read_deadline(Clock::time_point t) override { inner_.set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override {
    std::lock_guard lock(mu_);
    // Any deadline counts as already passed, even one in the future: nothing would wake the
    // waiting writer when a later time arrived. From then on every write fails at once.
    deadline_ = std::min(t, Clock::now());
    cv_.notify_all();
  }

 private:
  Stream& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// The pump hangs in its first write, so nothing more leaves the queue of 1024. At two packets a
// dial, some 512 dials fill it, and 700 dials bring up to 1400 packets, which leaves room for
// those the pump has already taken. The loop stops at the first drop.
TEST(TunnelNetwork, AFullOutboundQueueDropsPacketsInsteadOfBlocking) {
  auto [a, b] = MUST(net::socket_pair());
  StuckWrites stuck(*a);
  auto host = MUST(TunnelNetwork::create(stuck, kHost, 1500));
  // Each dial leaves a SYN and, when its context ends, a reset.
  const auto start = Clock::now();
  for (int i = 0; i < 700 && host->dropped_packets() == 0; ++i) {
    EXPECT_FALSE(host->dial_context(Context().with_timeout(std::chrono::milliseconds(1)), "tcp",
                                    "[fd00::1]:" + std::to_string(8000 + i)));
  }
  EXPECT_GT(host->dropped_packets(), 0u);
  // A dial that waited for room in the full queue would hang here, as no room ever comes.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
  host->close();  // the stuck write ends at close's deadline
  EXPECT_FALSE(host->pumps_running());
}

TEST(TunnelNetwork, InboundFramingFaultsEndThePumps) {
  struct Case {
    const char* name;
    Bytes bytes;
    const char* text;
  };
  Bytes ipv4(40, 0);
  // The high four bits of the first byte are the IP version: 0x45 gives 4, while 0x60 below gives
  // 6.
  ipv4[0] = 0x45;
  Bytes cut(40, 0);
  cut[0] = 0x60;
  // Bytes 4 and 5 hold the payload length, high byte first, so this packet claims 140 bytes in all
  // and the resize leaves 50.
  cut[5] = 100;  // announces 100 payload bytes, sends 10
  cut.resize(50);
  const Case cases[] = {
      {"IPv4 packet", ipv4, "IP version 4"},
      {"stream ends inside a packet", cut, "inside a packet"},
      {"stream ends inside a header", Bytes(5, 0x60), "inside a packet"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b] = MUST(net::socket_pair());
    auto host = MUST(TunnelNetwork::create(*a, kHost, 1500));
    ASSERT_TRUE(b->write(c.bytes));
    // Ends the stream after the last byte. Without it the two cut cases would leave the pump
    // waiting for the rest of the packet, and wait() would not return.
    b->shutdown_write();
    host->wait();
    auto why = host->pump_error();
    ASSERT_TRUE(why);
    EXPECT_NE(why->text().find(c.text), std::string::npos) << why->text();
    host->close();
  }
}

// Notes the largest packet the pump writes; every write holds whole packets.
class PacketSizes final : public Stream {
 public:
  explicit PacketSizes(Stream& inner) : inner_(inner) {}
  Result<std::size_t> read(std::span<std::uint8_t> b) override { return inner_.read(b); }
  Result<void> write(ByteView d) override {
    // One write may carry several packets, so the buffer is walked from header to header. The
    // length field at offset 4 excludes the 40-byte header: a field of 1240 means a packet of
    // 1280, and the next one starts there.
    for (std::size_t at = 0; at < d.size();) {
      const std::size_t size = 40 + load_be(d.data() + at + 4, 2);
      if (at + size > d.size()) whole = false;
      largest = std::max<std::size_t>(largest, size);
      at += size;
    }
    return inner_.write(d);
  }
  void close() override { inner_.close(); }
  void set_read_deadline(Clock::time_point t) override { inner_.set_read_deadline(t); }
  void set_write_deadline(Clock::time_point t) override { inner_.set_write_deadline(t); }
  // Written on the pump's thread and read by the test. The load and store in the maximum are
  // separate steps, which is enough because the outbound pump is the only writer.
  std::atomic<std::size_t> largest{0};
  std::atomic<bool> whole{true};

 private:
  Stream& inner_;
};

// Only the host's outgoing packets are measured. The device echoes 100000 bytes, so data fills
// packets both ways.
TEST(TunnelNetwork, SmallestMtuBoundsEveryPacket) {
  auto [a, b] = MUST(net::socket_pair());
  PacketSizes sizes(*a);
  auto host = MUST(TunnelNetwork::create(sizes, kHost, 1280));
  auto device = MUST(TunnelNetwork::create(*b, kDevice, 1280));
  auto l = MUST(device->listen(7005));
  auto s = std::async(std::launch::async, [&]() -> Result<void> {
    auto c = TRY(l->accept(Context().with_timeout(std::chrono::seconds(10))));
    Bytes got = TRY(read_exactly(*c, 100000));
    return c->write(got);
  });
  auto c = MUST(host->dial_context(Context().with_timeout(std::chrono::seconds(10)), "tcp",
                                   "[fd00::1]:7005"));
  const Bytes data = pattern(100000, 3);
  ASSERT_TRUE(c->write(data));
  EXPECT_EQ(MUST(read_exactly(*c, data.size())), data);
  EXPECT_TRUE(s.get());
  EXPECT_TRUE(sizes.whole);
  // Shows that nearly full packets were really sent; with small packets alone the upper limit
  // would prove nothing.
  EXPECT_GT(sizes.largest, 1000u);
  EXPECT_LE(sizes.largest, 1280u);
  c->close();
  host->close();
  device->close();
}

// Bounded random packets for our address (TCP, ICMPv6, other headers): the
// stack takes or drops each one, and the link keeps working after them.
TEST(TunnelNetwork, RandomInboundPacketsNeverCrash) {
  auto [a, b] = MUST(net::socket_pair());
  auto host = MUST(TunnelNetwork::create(*a, kHost, 1500));
  auto listener = MUST(host->listen(7100));
  const Ip6Address self = MUST(parse_ip_literal(kHost));
  const Ip6Address peer = MUST(parse_ip_literal(kDevice));
  // A fixed seed gives the same packets on every run, so a failure can be repeated.
  std::mt19937 rng(8103);
  // Whatever the stack answers is drained and dropped.
  std::thread drain([&] {
    std::uint8_t buf[65536];
    while (b->read(buf)) {
    }
  });
  for (int i = 0; i < 3000; ++i) {
    // About a quarter of the packets have 0 to 1999 payload bytes, some of them over the MTU of
    // 1500; the rest have 20 to 79.
    const std::size_t payload = rng() % 4 == 0 ? rng() % 2000 : 20 + rng() % 60;
    Bytes p(40 + payload);
    for (auto& x : p) x = static_cast<std::uint8_t>(rng());
    // Version and length are set correctly over the random bytes, since a framing fault would end
    // the pumps and the later packets would test nothing.
    p[0] = 0x60;
    store_be(p.data() + 4, payload, 2);
    static constexpr std::uint8_t kNext[] = {6, 58, 0, 17, 43, 44, 59};
    p[6] = kNext[rng() % std::size(kNext)];
    std::memcpy(p.data() + 8, peer.data(), 16);
    std::memcpy(p.data() + 24, self.data(), 16);
    // The check on the payload keeps the writes at offsets 42 and 52 inside the buffer, which is
    // only 40 bytes long for an empty payload.
    if (p[6] == 6 && payload >= 20) {
      store_be(p.data() + 42, 7100, 2);  // often at the listener
      // The TCP header length in 32-bit words, 5 to 15, goes in the high four bits. It can claim
      // up to 60 bytes, more than a 20-byte payload holds.
      p[52] = static_cast<std::uint8_t>((5 + rng() % 11) << 4);
    }
    ASSERT_TRUE(b->write(p));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let the pump take them all
  EXPECT_TRUE(host->pumps_running());
  host->close();
  // close() leaves the borrowed stream open, so the drain thread stays in its read until this
  // shutdown; joining first would hang.
  b->shutdown();
  drain.join();
}

TEST(TunnelNetwork, IpLiterals) {
  EXPECT_EQ(format_ip6(MUST(parse_ip_literal("fd00::1"))), "fd00::1");
  EXPECT_EQ(format_ip6(MUST(parse_ip_literal("10.0.0.2"))), "::ffff:10.0.0.2");
  // Brackets belong to the "host:port" form and are refused in a bare literal, as are host names
  // and an IPv4 address of three parts.
  for (const char* bad : {"", "fd00::1%eth0x", "[fd00::1]", "localhost", "1.2.3"}) {
    EXPECT_FALSE(parse_ip_literal(bad)) << bad;
  }
}

TEST(TunnelNetwork, MtuIsClampedToWhatTheStackHolds) {
  auto [a, b] = MUST(net::socket_pair());
  auto big = MUST(TunnelNetwork::create(*a, kHost, 100000));
  EXPECT_EQ(big->mtu(), kMaxLinkMtu);
  big->close();
  // The stream can be used again because close() ended the pumps without closing it. The error
  // must quote the address that was refused.
  auto bad = TunnelNetwork::create(*a, "not-an-address", 1500);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("not-an-address"), std::string::npos);
}

}  // namespace
}  // namespace tobrin::device::tunnel
