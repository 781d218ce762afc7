/*
 * Runs start_tunnel against a simulator in a separate process, shared by the whole TunnelSim
 * suite. The scenario text defines a plain device, a twin that reports zeros, one with a padded
 * reply and one device per fault; each test picks its device by UDID. Tests that use services
 * attach the tunnel with set_tunnel and then dial through the device, while others look at set-up
 * errors, timing and the threads left behind. The last test needs no simulator and checks
 * parse_major_version alone.
 */
#include "device/tunnel/tunnel.h"

#include <gtest/gtest.h>

#include <future>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "device/errors.h"
#include "device/tunnel/testing/sim_process.h"
#include "device/tunnel/words.h"
#include "plist/message_codec.h"
#include "plist/plist.h"
#include "testing/test_util/hex.h"
#include "testing/devsim/tunnel/tunnel_service.h"

namespace tobrin::device::tunnel {
namespace {

namespace sim = devsim::tunnel;

constexpr const char* kUdid = "00008120-000000000000A001";
constexpr const char* kTwinUdid = "00008120-000000000000A002";
constexpr const char* kPaddedUdid = "00008120-000000000000A003";

// tunnel_settings is pasted in as YAML, such as "{rsd_port: 0, mtu: 0}". The indentation makes the
// result one item of the devices list, and the quotes keep 17.4 a string instead of a number.
std::string device_yaml(const std::string& udid, const std::string& tunnel_settings,
                        const std::string& name = "Tunnel iPhone") {
  return "  - udid: " + udid +
         "\n"
         "    values:\n"
         "      \"\": {DeviceName: " + name + ", ProductVersion: \"17.4\", ProductType: \"iPhone15,2\"}\n"
         "    services:\n"
         "      " + std::string(words::kTunnelService) + ": " + tunnel_settings + "\n";
}

// The position in this array picks the device, and tests refer to it by number: 6 is stop_reading
// and 7 is silent. New faults belong at the end.
const char* kFaults[] = {"rst_stream", "goaway", "ping", "unknown_type", "bad_magic", "int_port", "stop_reading",
                         "silent"};

// Starting at 10 keeps the suffix at two digits, so the UDID has the same length as the fixed
// ones: index 0 ends in F0010, index 7 in F0017.
std::string fault_udid(int i) { return "00008120-00000000000F00" + std::to_string(10 + i); }

std::string scenario() {
  std::string y = "devices:\n";
  y += device_yaml(kUdid, "{}");
  y += device_yaml(kTwinUdid, "{rsd_port: 0, mtu: 0}", "Twin iPhone");
  y += device_yaml(kPaddedUdid, "{reply_padding: 400}", "Padded iPhone");
  for (int i = 0; i < static_cast<int>(std::size(kFaults)); ++i) {
    y += device_yaml(fault_udid(i), std::string("{fault: ") + kFaults[i] + "}");
  }
  return y;
}

class TunnelSim : public ::testing::Test {
 protected:
  // One process serves every test in the suite, so a test must close its tunnels and not count on
  // a fresh simulator.
  static void SetUpTestSuite() { sim_ = new testing::SimProcess(scenario()); }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }
  static testing::SimProcess& sim() { return *sim_; }
  // The time runs from this call, so each operation asks for a new context instead of sharing one.
  static Context ctx(int seconds = 15) { return Context().with_timeout(std::chrono::seconds(seconds)); }

  static inline testing::SimProcess* sim_ = nullptr;
};

// Sends one request and waits for its one reply. The connection stays open and can be used again.
plist::Dictionary exchange(ServiceConn& conn, plist::Dictionary req) {
  MUST(plist::MessageCodec().encode(conn, plist::Value(std::move(req))));
  const Bytes body = MUST(plist::MessageCodec().decode(conn));
  return MUST(plist::decode_plist(body)).as<plist::Dictionary>();
}

// A missing key and a value of another type both give an empty text, so the caller's comparison
// fails with a readable message.
std::string text(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  return v && v->is<plist::String>() ? v->as<plist::String>().value : "";
}

plist::Dictionary request(std::string name) {
  plist::Dictionary d;
  d.add("Label", plist::make_string("tunnel-test"));
  d.add("Request", plist::make_string(std::move(name)));
  return d;
}

TEST_F(TunnelSim, OpensNamedAndShimServicesThroughTheTunnelAndLeavesNothingBehind) {
  ASSERT_TRUE(sim().running());
  DevicePtr dev = sim().device(kUdid);
  ASSERT_TRUE(dev);
  // The stack's own thread starts once per process; count after it.
  { auto warm = MUST(start_tunnel(ctx(), *dev)); warm->close(); }
  const int threads = device::testing::thread_count();
  // Both counts are taken before the measured tunnel exists and must be met again once it is gone.
  const int fds = net::open_fd_count();

  auto t = start_tunnel(ctx(), *dev);
  ASSERT_TRUE(t) << t.error().text();
  std::shared_ptr<TunnelHandle> tunnel = *t;
  EXPECT_EQ(tunnel->peer_addr(), "fd00::1");
  EXPECT_EQ(tunnel->mtu(), 16000u);
  const auto all = tunnel->rsd()->services();
  // services() lists names as the device sent them, so the shim service is absent under its plain
  // name, while get_port still finds it through the suffix.
  EXPECT_TRUE(all.contains(std::string(sim::kTunnelLockdownService)));
  EXPECT_FALSE(all.contains(std::string(sim::kTunnelShimPlistService)));
  EXPECT_TRUE(tunnel->rsd()->get_port(sim::kTunnelShimPlistService).second);
  EXPECT_TRUE(tunnel->network_ForTesting().pumps_running());

  dev->set_tunnel(tunnel);
  {
    auto named = dev->dial(ctx(), std::string(sim::kTunnelLockdownService));
    ASSERT_TRUE(named) << named.error().text();
    EXPECT_EQ(text(exchange(**named, request("QueryType")), "Type"), "com.apple.mobile.lockdown");
    auto shim = dev->dial(ctx(), std::string(sim::kTunnelShimPlistService));
    ASSERT_TRUE(shim) << shim.error().text();
    plist::Dictionary get = request("GetValue");
    get.add("Key", plist::make_string("ProductVersion"));
    EXPECT_EQ(text(exchange(**shim, std::move(get)), "Value"), "17.4");
    // Left open on purpose: closing the tunnel aborts them.
    auto missing = dev->dial_direct(ctx(), "com.example.none");
    EXPECT_FALSE(missing);
    // The device is detached before the tunnel is closed, here and in the other tests that attach
    // one.
    dev->set_tunnel(nullptr);
    // The reference outlives close(), which shuts the network down but does not destroy it; only
    // the reset further down does.
    NetInterface& iface = tunnel->network_ForTesting().interface_ForTesting();
    tunnel->close();
    EXPECT_FALSE(tunnel->network_ForTesting().pumps_running());
    EXPECT_EQ(iface.connections_ForTesting(), 0);
    EXPECT_TRUE(iface.removed_ForTesting());
    std::uint8_t b[4];
    // A read on a connection that was open at the close must return an error instead of waiting.
    EXPECT_FALSE((*named)->read(b));
  }
  // The service connections ended with the block above, so this drops the test's own hold on the
  // tunnel before the counts are compared.
  tunnel.reset();
  EXPECT_EQ(device::testing::thread_count(), threads);
  EXPECT_EQ(net::open_fd_count(), fds);
}

TEST_F(TunnelSim, TwoTunnelsWithTheSameAddressesStayApart) {
  DevicePtr one = sim().device(kUdid);
  DevicePtr two = sim().device(kTwinUdid);
  auto t1 = MUST(start_tunnel(ctx(), *one));
  // The twin's handshake gives port 0 and MTU 0: the defaults apply, the
  // log shows what was received.
  std::mutex mu;
  std::vector<log::Record> records;
  // The level and the sink are global to the process, so the old level is kept and put back for
  // later tests.
  const log::Level level = log::min_level();
  log::set_min_level(log::Level::kDebug);
  log::set_sink([&](const log::Record& r) {
    std::lock_guard lock(mu);
    records.push_back(r);
  });
  auto t2 = MUST(start_tunnel(ctx(), *two));
  // The sink refers to local variables and must be gone before they are. Removing it here also
  // comes before records is read without the lock.
  log::set_sink({});
  log::set_min_level(level);
  EXPECT_EQ(t2->mtu(), 1280u);
  EXPECT_EQ(t1->peer_addr(), t2->peer_addr());
  std::vector<std::string> messages;
  for (const auto& r : records) {
    if (r.message.starts_with("tunnel: ")) messages.push_back(r.message);
    if (r.message == "tunnel: handshake done") {
      // Attributes are checked by position, so the order in the log call matters. The values are
      // the raw zeros, although the tunnel itself runs with an MTU of 1280.
      ASSERT_EQ(r.attrs.size(), 4u);
      EXPECT_EQ(r.attrs[1].key, "rsdPort");
      EXPECT_EQ(r.attrs[1].value, "0");
      EXPECT_EQ(r.attrs[3].key, "mtu");
      EXPECT_EQ(r.attrs[3].value, "0");
    }
  }
  // The whole list is compared, so a stage that is missing, repeated or out of order fails.
  EXPECT_EQ(messages, (std::vector<std::string>{"tunnel: starting", "tunnel: version accepted",
                                                "tunnel: handshake done", "tunnel: network up",
                                                "tunnel: directory connected", "tunnel: directory read"}));
  one->set_tunnel(t1);
  two->set_tunnel(t2);
  // With equal addresses on both sides, the device name is what tells which tunnel carried the
  // request.
  auto name_of = [](Device& d) {
    auto c = MUST(d.dial(Context().with_timeout(std::chrono::seconds(10)), std::string(sim::kTunnelShimPlistService)));
    plist::Dictionary get;
    get.add("Request", plist::make_string("GetValue"));
    get.add("Key", plist::make_string("DeviceName"));
    return text(exchange(*c, std::move(get)), "Value");
  };
  EXPECT_EQ(name_of(*two), "Twin iPhone");
  EXPECT_EQ(name_of(*one), "Tunnel iPhone");
  // The request is nine bytes: the letter R and a 64-bit big-endian count. For 1000 the last two
  // bytes are 0x03 and 0xE8, and that many bytes are then read back. Errors are returned, so a
  // transfer on a worker thread reports through its future.
  auto bulk = [](Device& d, std::uint64_t n) -> Result<std::uint64_t> {
    auto c = TRY(d.dial(Context().with_timeout(std::chrono::seconds(10)), std::string(sim::kBulkService)));
    std::uint8_t req[9] = {'R'};
    store_be(req + 1, n, 8);
    TRY(c->write(req));
    Bytes got(n);
    TRY(read_full(*c, got));
    return got.size();
  };
  // Both transfers run at once, 3 MiB and 2 MiB, so the two networks carry data side by side.
  auto a = std::async(std::launch::async, bulk, std::ref(*one), 3u << 20);
  auto b = std::async(std::launch::async, bulk, std::ref(*two), 2u << 20);
  EXPECT_EQ(MUST(a.get()), 3u << 20);
  EXPECT_EQ(MUST(b.get()), 2u << 20);
  one->set_tunnel(nullptr);
  t1->close();
  // The other tunnel still carries new connections.
  auto after = bulk(*two, 1000);
  EXPECT_TRUE(after) << (after ? "" : after.error().text());
  two->set_tunnel(nullptr);
  t2->close();
}

// The simulated device's side of the handshake, met with bytes written here
// rather than by the client: magic, 16-bit big-endian length, body, both ways.
TEST_F(TunnelSim, TheHandshakeFramesCarryASixteenBitLengthBothWays) {
  const std::string body = R"({"mtu":8000,"type":"clientHandshakeRequest"})";
  auto handshake = [&](Bytes request) -> Result<Bytes> {
    DevicePtr dev = sim().device(kPaddedUdid);
    auto conn = TRY(dev->dial_direct(ctx(5), std::string(words::kTunnelService)));
    // Bounds the wait for a device that never answers, which the malformed request below relies on
    // to end with an error.
    conn->set_read_deadline(Clock::now() + std::chrono::seconds(5));
    TRY(conn->write(request));
    // Eight bytes of magic and two of length; the body is then read to exactly that length.
    std::uint8_t header[10];
    TRY(read_full(*conn, header));
    if (std::string_view(reinterpret_cast<const char*>(header), 8) != "CDTunnel") return fail("reply magic");
    Bytes reply(load_be<std::uint16_t>(header + 8));
    TRY(read_full(*conn, reply));
    conn->close();
    return reply;
  };
  // The last two bytes are the length: 0x002c is 44, the size of body. Changing the JSON text
  // means changing them too.
  Bytes request = ::tobrin::test_util::hex("43 44 54 75 6e 6e 65 6c 00 2c");
  append(request, body);
  auto reply = handshake(request);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_GT(reply->size(), 400u);  // the high byte of the length is used
  // With exceptions switched off, broken JSON gives a discarded value, which the is_object check
  // then catches.
  const auto json = nlohmann::json::parse(as_chars(*reply), nullptr, false);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json.value("type", ""), "serverHandshakeResponse");
  EXPECT_EQ(json.value("serverAddress", ""), "fd00::1");

  // The one-byte length after five zeros reads as length 0: no reply.
  Bytes old = ::tobrin::test_util::hex("43 44 54 75 6e 6e 65 6c 00 00 00 00 00 2c");
  append(old, body);
  EXPECT_FALSE(handshake(old));

  // And the client takes a reply of more than 255 bytes through the whole set-up.
  auto t = start_tunnel(ctx(), *sim().device(kPaddedUdid));
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ((*t)->peer_addr(), "fd00::1");
  (*t)->close();
}

TEST_F(TunnelSim, InjectedFaultsGiveClearErrorsAndNoHang) {
  struct Want {
    const char* fault;
    const char* error;  // null: the tunnel comes up
  };
  // The order follows kFaults, since the index selects the device. The silent fault is left out
  // because it takes the full ten seconds and has its own test.
  const Want wants[] = {
      {"rst_stream", "stream reset"}, {"goaway", "GOAWAY"},          {"ping", nullptr},
      {"unknown_type", "unknown type"}, {"bad_magic", "bad magic"}, {"int_port", nullptr},
      {"stop_reading", "service directory"},
  };
  for (int i = 0; i < static_cast<int>(std::size(wants)); ++i) {
    SCOPED_TRACE(wants[i].fault);
    // Stops the test if the two lists drift apart, before a fault is matched with the wrong
    // expectation.
    ASSERT_STREQ(kFaults[i], wants[i].fault);
    DevicePtr dev = sim().device(fault_udid(i));
    ASSERT_TRUE(dev);
    const auto start = Clock::now();
    // Three seconds is shorter than the 15-second directory limit, so a device that stops reading
    // is given up by this context, within the five seconds allowed below.
    auto t = start_tunnel(ctx(3), *dev);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    if (wants[i].error == nullptr) {
      ASSERT_TRUE(t) << t.error().text();
      // An integer port drops just that entry: the lockdown service cannot be found, while the
      // bulk service still can.
      if (std::string_view(wants[i].fault) == "int_port") {
        EXPECT_FALSE((*t)->rsd()->get_port(sim::kTunnelLockdownService).second);
        EXPECT_TRUE((*t)->rsd()->get_port(sim::kBulkService).second);
      }
      (*t)->close();
    } else {
      ASSERT_FALSE(t);
      EXPECT_NE(t.error().text().find(wants[i].error), std::string::npos) << t.error().text();
    }
  }
}

TEST_F(TunnelSim, CancellingTheSetUpTearsItDown) {
  DevicePtr dev = sim().device(fault_udid(6));  // stops reading after the handshake
  { auto warm = MUST(start_tunnel(ctx(), *sim().device(kUdid))); warm->close(); }
  const int threads = device::testing::thread_count();
  std::stop_source stop;
  auto fut = std::async(std::launch::async, [&] {
    // This context has no deadline of its own, so an early end can come only from the stop
    // request.
    return start_tunnel(Context(stop.get_token(), Clock::time_point::max()), *dev);
  });
  // Gives the set-up time to pass the handshake and be waiting on the directory when the stop
  // arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto at = Clock::now();
  stop.request_stop();
  auto t = fut.get();
  // Two seconds is far below the 15-second directory limit, so running into that limit would fail
  // here.
  EXPECT_LT(Clock::now() - at, std::chrono::seconds(2));
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().is_cancelled()) << t.error().text();
  // The same count as before shows that the threads of the half-built network were joined before
  // start_tunnel returned.
  EXPECT_EQ(device::testing::thread_count(), threads);
}

TEST_F(TunnelSim, ADeviceThatStopsReadingDoesNotHoldUpClose) {
  DevicePtr dev = sim().device(kUdid);
  { auto warm = MUST(start_tunnel(ctx(), *dev)); warm->close(); }
  const int threads = device::testing::thread_count();
  auto tunnel = MUST(start_tunnel(ctx(), *dev));
  dev->set_tunnel(tunnel);
  std::vector<ServiceConnPtr> conns;
  for (int i = 0; i < 12; ++i) conns.push_back(MUST(dev->dial(ctx(), std::string(sim::kBulkService))));
  // The stall command gets a connection of its own, so the twelve writers each send an ordinary
  // request.
  auto stall = MUST(dev->dial(ctx(), std::string(sim::kBulkService)));
  const std::uint8_t s = 'S';
  ASSERT_TRUE(stall->write(ByteView(&s, 1)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // Every connection pushes more than the link will take.
  std::vector<std::future<Result<void>>> writers;
  for (auto& c : conns) {
    // Each task holds a reference to an element of conns, so the vector must not change until
    // every future has been collected.
    writers.push_back(std::async(std::launch::async, [&c]() -> Result<void> {
      std::uint8_t req[9] = {'W'};
      // Announces 64 MiB but writes 4 MiB, which makes 48 MiB over the twelve connections.
      store_be(req + 1, 64u << 20, 8);
      TRY(c->write(req));
      return c->write(Bytes(4u << 20, 1));
    }));
  }
  // Lets the writers fill the buffers and block, so that the close meets writes in progress.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  dev->set_tunnel(nullptr);
  const auto start = Clock::now();
  tunnel->close();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(tunnel->network_ForTesting().pumps_running());
  // get() also waits for the task, so no writer still uses its connection when conns is cleared.
  for (auto& w : writers) EXPECT_FALSE(w.get());  // aborted by the close
  conns.clear();
  stall.reset();
  tunnel.reset();
  EXPECT_EQ(device::testing::thread_count(), threads);
}

TEST_F(TunnelSim, AHandshakeWithoutAnswerEndsAfterTenSeconds) {
  DevicePtr dev = sim().device(fault_udid(7));
  const auto start = Clock::now();
  // The context allows 30 seconds, so the handshake's own ten-second deadline is the one that ends
  // the wait.
  auto t = start_tunnel(Context().with_timeout(std::chrono::seconds(30)), *dev);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().text().find("tunnel: handshake"), std::string::npos) << t.error().text();
  EXPECT_TRUE(t.error().is_timeout()) << t.error().text();
  // The lower bound rules out an immediate failure that merely looks like a timeout.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(15));
}

TEST_F(TunnelSim, VersionGate) {
  struct Case {
    const char* version;
    bool refused;
  };
  // "abc" has no readable major version and counts as 0, while an empty version is not checked at
  // all.
  for (const Case& c : {Case{"16.7.2", true}, Case{"abc", true}, Case{"", false}, Case{"17.0", false}}) {
    SCOPED_TRACE(c.version);
    // Only the local property changes; the simulated device still reports 17.4, so the outcome
    // rests on the check in start_tunnel.
    DevicePtr dev = sim().device(kUdid, c.version);
    auto t = start_tunnel(ctx(), *dev);
    if (c.refused) {
      ASSERT_FALSE(t);
      EXPECT_TRUE(t.error().is(kErrTunnelUnsupported)) << t.error().text();
    } else {
      ASSERT_TRUE(t) << t.error().text();
      (*t)->close();
    }
  }
}

TEST(ParseMajorVersion, Table) {
  struct Case {
    const char* text;
    std::int64_t want;
  };
  // Leading spaces are not skipped, and twenty nines do not fit in 64 bits, so both give 0. A
  // negative number is returned as it is.
  for (const Case& c : {Case{"17.0.1", 17}, Case{"17", 17}, Case{"16.7.2", 16}, Case{"abc", 0}, Case{"", 0},
                        Case{" 17.0", 0}, Case{"-1.0", -1}, Case{"+18.1", 18}, Case{"99999999999999999999.1", 0}}) {
    EXPECT_EQ(parse_major_version(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace tobrin::device::tunnel
