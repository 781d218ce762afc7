// The session stores and the access helpers, without a device: selection
// generations under concurrent requests, the tunnel and property caches, and
// connect_with_retry / ensure_tunnel with a scripted tunnel starter.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include "device/lockdown_protocol.h"
#include "device/pair_record.h"
#include "services/devices/device_access.h"
#include "services/devices/driver_check.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"

namespace tobrin::services::devices {
namespace {

class FakeTunnel final : public device::Tunnel {
 public:
  void close() override { ++closes; }
  device::TunnelNet* net() override { return nullptr; }
  std::string peer_addr() const override { return "fd00::1"; }
  device::ServiceDirectory* rsd() override { return nullptr; }
  bool alive() const override { return !dead; }
  std::atomic<int> closes{0};
  std::atomic<bool> dead{false};
};

std::shared_ptr<device::Device> make_device(std::string udid, std::int64_t id, std::string name = "") {
  auto d = std::make_shared<device::Device>();
  d->udid = std::move(udid);
  d->device_id = id;
  d->properties.name = std::move(name);
  d->properties.connection_type = "USB";
  d->properties.product_version = "17.1";
  return d;
}

// Each test has stores of its own, as one program run has.
class SessionTest : public ::testing::Test {
 protected:
  SelectionState& selection() { return stores_->selection; }
  TunnelCache& tunnel_cache() { return stores_->tunnels; }
  PropertiesCache& properties_cache() { return stores_->properties; }

  DeviceStoresPtr stores_ = std::make_shared<DeviceStores>();
};

TEST_F(SessionTest, ListEntryRules) {
  auto d = make_device("UDID-1", 42);
  DeviceListEntry e = to_device_list_entry(*d);
  EXPECT_EQ(e.to_json().dump(),
            R"({"DeviceID":42,"MessageType":"Device","Properties":{"ConnectionType":"USB","DeviceID":42,)"
            R"("SerialNumber":"UDID-1","DeviceName":"UDID-1","DeviceVersion":"17.1"}})");
  d->properties.name = "Phone";
  EXPECT_EQ(to_device_list_entry(*d).Properties.DeviceName, "Phone");
  e.Properties.DeviceModel = "iPhone 15";
  e.Properties.DeviceState = "Paired";
  EXPECT_EQ(e.to_json().dump(),
            R"({"DeviceID":42,"MessageType":"Device","Properties":{"ConnectionType":"USB","DeviceID":42,)"
            R"("SerialNumber":"UDID-1","DeviceName":"UDID-1","DeviceVersion":"17.1","DeviceModel":"iPhone 15",)"
            R"("DeviceState":"Paired"}})");
}

TEST_F(SessionTest, OlderRequestNeverOverwritesNewer) {
  std::uint64_t a = selection().bump_generation();
  std::uint64_t b = selection().bump_generation();
  EXPECT_TRUE(selection().store(make_device("B", 2), b));
  EXPECT_FALSE(selection().store(make_device("A", 1), a));
  EXPECT_EQ(selection().selected_device()->udid, "B");
  EXPECT_EQ(selection().snapshot().entry->Properties.SerialNumber, "B");
}

TEST_F(SessionTest, ConcurrentSelectionsLeaveTheLastStarted) {
  // Each request takes its generation, then stores after a delay that makes
  // early requests finish late; whatever the order, the winner is the one
  // whose generation is current at the end.
  constexpr int kRequests = 32;
  std::vector<std::thread> threads;
  std::atomic<int> stored{0};
  std::vector<std::uint64_t> gens(kRequests);
  std::mutex order_mu;
  std::uint64_t last_gen = 0;
  std::string last_udid;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      std::uint64_t g;
      {
        std::lock_guard lock(order_mu);
        g = selection().bump_generation();
        if (g > last_gen) {
          last_gen = g;
          last_udid = "D" + std::to_string(i);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds((kRequests - i) % 7));
      if (selection().store(make_device("D" + std::to_string(i), i + 1), g)) ++stored;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_GE(stored.load(), 1);  // a request that ended before the next began stored too
  EXPECT_EQ(selection().selected_device()->udid, last_udid);
  EXPECT_EQ(selection().generation(), static_cast<std::uint64_t>(kRequests));
}

TEST_F(SessionTest, ClearIfDetached) {
  auto g = selection().bump_generation();
  ASSERT_TRUE(selection().store(make_device("X", 1), g));
  auto locks = selection().write_locks_ForTesting();
  selection().clear_if_detached("");
  EXPECT_EQ(selection().write_locks_ForTesting(), locks);  // not even locked
  selection().clear_if_detached("x");                      // case-sensitive
  EXPECT_TRUE(selection().selected_device());
  selection().clear_if_detached("X");
  EXPECT_FALSE(selection().selected_device());
  EXPECT_FALSE(selection().snapshot().entry);
  EXPECT_EQ(selection().generation(), g);
  EXPECT_FALSE(require_device(selection()));
  EXPECT_NE(require_device(selection()).error().text().find("no device selected"), std::string::npos);
}

TEST_F(SessionTest, SelectionOfADeviceWithoutUdidClearsByEntrySerial) {
  auto g = selection().bump_generation();
  ASSERT_TRUE(selection().store(make_device("", 5, "Named"), g));
  selection().clear_if_detached("");
  EXPECT_TRUE(selection().selected_device());
  // the entry's SerialNumber is the (empty) UDID: nothing to match
  selection().clear_if_detached("Named");
  EXPECT_TRUE(selection().selected_device());
}

TEST_F(SessionTest, TunnelCacheClosesDroppedTunnelsOnce) {
  auto t1 = std::make_shared<FakeTunnel>();
  tunnel_cache().put("", t1);
  tunnel_cache().put("U", nullptr);
  EXPECT_FALSE(tunnel_cache().get(""));
  EXPECT_FALSE(tunnel_cache().get("U"));
  tunnel_cache().put("U", t1);
  tunnel_cache().drop("other");
  tunnel_cache().drop("U");
  tunnel_cache().drop("U");
  EXPECT_EQ(t1->closes.load(), 1);
  EXPECT_FALSE(tunnel_cache().get("U"));

  auto a = std::make_shared<FakeTunnel>(), b = std::make_shared<FakeTunnel>();
  tunnel_cache().put("V", a);
  tunnel_cache().put("V", a);  // the same tunnel again: nothing closed
  EXPECT_EQ(a->closes.load(), 0);
  tunnel_cache().put("V", b);  // a replaced tunnel would stay open for good
  EXPECT_EQ(a->closes.load(), 1);
  EXPECT_EQ(tunnel_cache().get("V"), b);

  auto d = make_device("U", 1);
  EXPECT_FALSE(tunnel_cache().attach_cached(d.get()));
  EXPECT_FALSE(d->tunnel());
  auto t2 = std::make_shared<FakeTunnel>();
  d->set_tunnel(t2);
  EXPECT_TRUE(tunnel_cache().attach_cached(d.get()));  // carries one already, cache empty
}

TEST_F(SessionTest, PropertiesCache) {
  EXPECT_FALSE(properties_cache().get("U"));
  device::DeviceProperties p;
  p.name = "n";
  properties_cache().put("", p);
  EXPECT_FALSE(properties_cache().get(""));
  properties_cache().put("U", p);
  EXPECT_EQ(properties_cache().get("U")->name, "n");
  properties_cache().forget("U");
  EXPECT_FALSE(properties_cache().get("U"));
}

TEST_F(SessionTest, WithDefaultTimeout) {
  AccessConfig c;
  c.default_limit = std::chrono::milliseconds(30000);
  DeviceAccess access(c, {}, stores_);
  Context bounded = Context().with_timeout(std::chrono::seconds(5));
  EXPECT_EQ(access.with_default_timeout(bounded).deadline(), bounded.deadline());
  auto left = *access.with_default_timeout(Context::background()).remaining();
  EXPECT_GT(left, std::chrono::seconds(29));
  EXPECT_LE(left, std::chrono::seconds(30));
}

// A tunnel starter that hands out FakeTunnels, counting starts.
struct Starter {
  std::atomic<int> starts{0};
  bool fail = false;
  std::chrono::milliseconds delay{0};
  std::vector<std::shared_ptr<FakeTunnel>> made;
  std::mutex mu;
  TunnelStarter fn() {
    return [this](const Context&, const device::Device&) -> Result<device::TunnelPtr> {
      ++starts;
      std::this_thread::sleep_for(delay);
      if (fail) return fail_error();
      auto t = std::make_shared<FakeTunnel>();
      std::lock_guard lock(mu);
      made.push_back(t);
      return device::TunnelPtr(t);
    };
  }
  static std::unexpected<Error> fail_error() { return tobrin::fail("tunnel: device does not support tunnels"); }
};

using Opener = std::function<Result<int>(const Context&, device::Device&)>;

enum class Blame { kService, kTunnel };

// Opens fail for the first `failures` calls; a failure blamed on the tunnel
// also ends the tunnel the device carries at the time.
Opener opener(int failures, int* calls, Blame blame = Blame::kTunnel) {
  return [failures, calls, blame](const Context&, device::Device& d) -> Result<int> {
    if ((*calls)++ < failures) {
      if (auto* t = dynamic_cast<FakeTunnel*>(d.tunnel().get()); t != nullptr && blame == Blame::kTunnel) t->dead = true;
      return fail("open failed");
    }
    return 7;
  };
}

TEST_F(SessionTest, ConnectWithRetryCases) {
  Starter s;
  AccessConfig c;
  c.start_tunnel = s.fn();
  DeviceAccess access(c, {}, stores_);
  {
    int calls = 0;
    auto d = make_device("R1", 1);
    EXPECT_EQ(*access.connect_with_retry<int>({}, *d, "svc", opener(0, &calls)), 7);
    EXPECT_EQ(s.starts.load(), 0);
  }
  {
    s.fail = true;
    int calls = 0;
    auto d = make_device("R2", 1);
    auto r = access.connect_with_retry<int>({}, *d, "svc", opener(5, &calls));
    ASSERT_FALSE(r);
    EXPECT_EQ(calls, 1);
    std::string text = r.error().text();
    EXPECT_NE(text.find("svc"), std::string::npos);
    EXPECT_NE(text.find("R2"), std::string::npos);
    EXPECT_NE(text.find("tunnel handshake failed"), std::string::npos);
    EXPECT_NE(text.find("does not support tunnels"), std::string::npos);  // first cause appended
    EXPECT_EQ(text.find("open failed"), std::string::npos);
    s.fail = false;
  }
  {
    int calls = 0;
    auto d = make_device("R3", 1);
    s.starts = 0;
    EXPECT_EQ(*access.connect_with_retry<int>({}, *d, "svc", opener(2, &calls)), 7);
    EXPECT_EQ(s.starts.load(), 2);
    ASSERT_EQ(s.made.size(), 2u);
    EXPECT_EQ(s.made[0]->closes.load(), 1);  // the cached one was dropped
    EXPECT_EQ(tunnel_cache().get("R3"), s.made[1]);
    EXPECT_EQ(d->tunnel(), s.made[1]);
  }
  {
    int calls = 0;
    auto d = make_device("R4", 1);
    auto r = access.connect_with_retry<int>({}, *d, "svc", opener(3, &calls));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "open failed");
    EXPECT_EQ(calls, 3);
    EXPECT_FALSE(tunnel_cache().get("R4"));
    EXPECT_FALSE(d->tunnel());
  }
  {
    // A service that will not open through a working tunnel leaves the
    // tunnel to the device's other services.
    int calls = 0;
    auto d = make_device("R5", 1);
    s.starts = 0;
    s.made.clear();
    auto r = access.connect_with_retry<int>({}, *d, "svc", opener(3, &calls, Blame::kService));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "open failed");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(s.starts.load(), 1);
    ASSERT_EQ(s.made.size(), 1u);
    EXPECT_EQ(s.made[0]->closes.load(), 0);
    EXPECT_EQ(tunnel_cache().get("R5"), s.made[0]);
    EXPECT_EQ(d->tunnel(), s.made[0]);
  }
}

TEST_F(SessionTest, EnsureTunnelStartsOneTunnelForConcurrentCallers) {
  Starter s;
  s.delay = std::chrono::milliseconds(50);
  AccessConfig c;
  c.start_tunnel = s.fn();
  // Two access objects of one program run (services built apart) share the start.
  DeviceAccess access(c, {}, stores_);
  DeviceAccess other(c, {}, stores_);
  std::vector<std::thread> threads;
  std::vector<std::shared_ptr<device::Device>> devices;
  for (int i = 0; i < 4; ++i) devices.push_back(make_device("SAME", i + 1));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const DeviceAccess& a = i % 2 == 0 ? access : other;
    threads.emplace_back([&d = devices[i], &a] { EXPECT_TRUE(a.ensure_tunnel({}, d.get())); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.starts.load(), 1);
  for (auto& d : devices) EXPECT_EQ(d->tunnel(), tunnel_cache().get("SAME"));
  EXPECT_FALSE(access.ensure_tunnel({}, nullptr));
}

TEST_F(SessionTest, AccessObjectsSeeOnlyTheStoresTheyWereBuiltWith) {
  DeviceAccess shared({}, {}, stores_);
  DeviceAccess own;
  ASSERT_TRUE(shared.selection().store(make_device("S", 3), shared.selection().bump_generation()));
  EXPECT_EQ(selection().selected_device()->udid, "S");
  EXPECT_TRUE(shared.require_device());
  EXPECT_FALSE(own.selection().selected_device());
  EXPECT_FALSE(own.require_device());
  device::DeviceProperties p;
  p.name = "n";
  own.properties().put("S", p);
  EXPECT_FALSE(properties_cache().get("S"));
  auto t = std::make_shared<FakeTunnel>();
  shared.tunnels().put("S", t);
  EXPECT_FALSE(own.tunnels().get("S"));
  auto d = make_device("S", 3);
  EXPECT_TRUE(DeviceAccess({}, {}, shared.stores()).tunnels().attach_cached(d.get()));
  EXPECT_EQ(d->tunnel(), t);
}

TEST_F(SessionTest, TunnelStartGetsItsTimeLimit) {
  AccessConfig c;
  c.tunnel_start_limit = std::chrono::milliseconds(100);
  Context seen;
  c.start_tunnel = [&seen](const Context& ctx, const device::Device&) -> Result<device::TunnelPtr> {
    seen = ctx;
    return fail("no");
  };
  DeviceAccess access(c, {}, stores_);
  auto d = make_device("T", 1);
  auto before = Clock::now();
  EXPECT_FALSE(access.ensure_tunnel({}, d.get()));
  ASSERT_TRUE(seen.has_deadline());
  EXPECT_LE(seen.deadline() - before, std::chrono::milliseconds(150));
  EXPECT_TRUE(seen.cancelled());  // cancelled as soon as the start returned
}

TEST(DisplayOrder, UsbFirstThenNamesInNaturalOrderThenUdid) {
  struct Case {
    std::vector<std::tuple<std::string, std::string, std::string>> devices;  // udid, name, connection
    std::vector<std::string> order;                                          // udids
  };
  const std::vector<Case> cases{
      // USB before Network; a nameless device sorts by its UDID; names lower-cased.
      {{{"A", "Alpha", "Network"}, {"Z", "zulu", "USB"}, {"0001", "", "USB"}}, {"0001", "Z", "A"}},
      {{{"A", "alpha", "Network"}, {"Z", "Zulu", "USB"}, {"0001", "", "USB"}}, {"0001", "Z", "A"}},
      // Numbers in names by value; equal names by UDID.
      {{{"P10", "Phone 10", "USB"}, {"P2", "Phone 2", "USB"}, {"P1", "phone 1", "USB"}, {"P9", "Phone 9", "Network"}},
       {"P1", "P2", "P10", "P9"}},
      {{{"B", "Phone", "USB"}, {"A", "phone", "USB"}}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    std::vector<device::DevicePtr> devices;
    for (const auto& [udid, name, type] : c.devices) {
      auto d = make_device(udid, 1, name);
      d->properties.connection_type = type;
      devices.push_back(d);
    }
    sort_for_display(devices);
    std::vector<std::string> got;
    for (const auto& d : devices) got.push_back(d->udid);
    EXPECT_EQ(got, c.order);
  }
}

TEST(DeviceState, SessionFailuresNameTheState) {
  namespace ld = device::lockdown;
  struct Case {
    Error error;
    DeviceState state;
  };
  const std::vector<Case> cases{
      {Error::wrap("lockdown: start session", device::lockdown_error(std::string(ld::kErrPasswordProtected))),
       DeviceState::kLocked},
      {Error::wrap("lockdown: start session", device::lockdown_error(std::string(ld::kErrInvalidHostID))),
       DeviceState::kUntrusted},
      {Error::wrap("lockdown: start session", device::lockdown_error(std::string(ld::kErrUserDeniedPairing))),
       DeviceState::kUntrusted},
      {Error::wrap("device: pair record of X", Error(device::kErrNoPairRecord, ErrorKind::kNotFound)),
       DeviceState::kUntrusted},
      {Error::wrap("device: pair record of X", Error(device::kErrPairRecordNotFound)), DeviceState::kUntrusted},
      {Error::wrap("lockdown: start session", Error("i/o timeout", ErrorKind::kTimeout)), DeviceState::kUnresponsive},
      {Error::wrap("lockdown: start session", Error("closed", ErrorKind::kEndOfStream)), DeviceState::kUnresponsive},
      {Error("usbmux: connect refused", ErrorKind::kRefused), DeviceState::kUnresponsive},
  };
  for (const auto& c : cases) EXPECT_EQ(session_failure_state(c.error), c.state) << c.error.text();
  EXPECT_EQ(device_state_word(DeviceState::kUnresponsive), "unresponsive");
}

TEST(DriverCheck, Classification) {
  EXPECT_FALSE(classify_device_service_error(nullptr));
  Error refused("dial unix /var/run/usbmuxd: Connection refused", ErrorKind::kRefused);
  EXPECT_TRUE(classify_device_service_error(&refused));
  Error timeout("usbmux: list devices: deadline exceeded", ErrorKind::kTimeout);
  EXPECT_FALSE(classify_device_service_error(&timeout));
  Error text_only("something: Connection refused");
  EXPECT_TRUE(classify_device_service_error(&text_only));
  Error io("connect: Permission denied (Connection refused mentioned)", ErrorKind::kIo);
  EXPECT_FALSE(classify_device_service_error(&io));  // another OS error number decides
  device::UsbmuxDialError dial;
  dial.attempts.push_back({"unix:///a", Error("timed out", ErrorKind::kTimeout)});
  dial.attempts.push_back({"unix:///b", Error("No such file or directory", ErrorKind::kRefused)});
  Error wrapped = Error::wrap("outer", Error("usbmux: cannot reach the daemon").with_detail(dial));
  EXPECT_TRUE(classify_device_service_error(&wrapped));
  device::UsbmuxDialError none_refused;
  none_refused.attempts.push_back({"unix:///a", Error("Connection refused text but io", ErrorKind::kIo)});
  Error w2 = Error("usbmux: cannot reach the daemon", ErrorKind::kRefused).with_detail(none_refused);
  EXPECT_FALSE(classify_device_service_error(&w2));
}

}  // namespace
}  // namespace tobrin::services::devices
