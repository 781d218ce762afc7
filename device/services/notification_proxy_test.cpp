// The notification proxy client and its background reader against the
// simulated service.
#include "device/services/notification_proxy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/net.h"
#include "device/services/notification_proxy_words.h"
#include "plist/plist.h"
#include "testing/devsim/services/plist_services.h"
#include "testing/devsim/services/sim_connection.h"
#include "plist/message_codec.h"

namespace tobrin::device::services {
namespace {

using devsim::services::NotificationSim;
using devsim::services::SimConnection;
namespace np = notification_proxy;
using plist::Dictionary;

Context soon() { return Context().with_timeout(std::chrono::seconds(5)); }

TEST(NotificationProxyTest, PostsAreRecordedAndRelayed) {
  NotificationSim sim;
  auto conn = std::make_unique<SimConnection<NotificationProxyClient>>(
      [&](Stream& s) { devsim::services::serve_notification_proxy(s, sim); });
  auto& c = *conn->client;
  ASSERT_TRUE(c.post(soon(), "com.apple.itunes-mobdev.syncWillStart"));
  ASSERT_TRUE(c.post(soon(), ""));
  // A wait sees notifications that arrive once it waits: relay until it has.
  std::atomic<bool> seen{false};
  std::thread relay([&] {
    while (!seen) {
      sim.relay("com.apple.itunes-client.syncCancelRequest", true);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_TRUE(c.wait_for(soon(), "com.apple.itunes-client.syncCancelRequest"));
  seen = true;
  relay.join();
  sim.relay("nobody-waits", true);  // changes nothing; the reader goes on
  ASSERT_TRUE(c.post(soon(), "after"));
  c.close();
  c.close();  // idempotent
  EXPECT_TRUE(c.wait_reader_done(soon()));
  // The device's answer to the closing command was read before the close.
  ASSERT_TRUE(c.terminal_error().has_value());
  EXPECT_TRUE(c.terminal_error()->is(kNotificationServiceEnded));
  conn.reset();
  EXPECT_EQ(sim.posts(), (std::vector<std::string>{"com.apple.itunes-mobdev.syncWillStart", "", "after"}));
  auto reqs = sim.control.requests();
  ASSERT_GE(reqs.size(), 4u);
  EXPECT_EQ(reqs[1].find(np::kName), nullptr);  // an empty name is left out
  EXPECT_EQ(reqs.back().find(np::kCommand)->as<plist::String>().value, "Shutdown");
}

// A scripted peer for the reader's endings.
struct ScriptedPeer {
  std::unique_ptr<net::FdStream> peer;
  std::unique_ptr<NotificationProxyClient> client;
  ScriptedPeer() {
    auto [a, b] = MUST(net::socket_pair());
    peer = std::move(b);
    client = std::make_unique<NotificationProxyClient>(std::move(a));
  }
};

TEST(NotificationProxyTest, ReaderEndings) {
  {
    ScriptedPeer p;  // a clean end of stream
    p.peer->close();
    ASSERT_TRUE(p.client->wait_reader_done(soon()));
    EXPECT_FALSE(p.client->terminal_error().has_value());
  }
  {
    ScriptedPeer p;  // the service ends
    ASSERT_TRUE(p.peer->write(devsim::services::frame(
        plist::Value(Dictionary{{{std::string(np::kCommand), plist::make_string("ProxyDeath")}}}))));
    ASSERT_TRUE(p.client->wait_reader_done(soon()));
    ASSERT_TRUE(p.client->terminal_error().has_value());
    EXPECT_TRUE(p.client->terminal_error()->is(kNotificationServiceEnded));
    // Post after the reader stopped still writes (and the peer is there).
    EXPECT_TRUE(p.client->post(soon(), "x"));
  }
  {
    ScriptedPeer p;  // a frame cut inside its body
    Bytes cut = {0, 0, 0, 50, '<', '?'};
    ASSERT_TRUE(p.peer->write(cut));
    p.peer->close();
    ASSERT_TRUE(p.client->wait_reader_done(soon()));
    ASSERT_TRUE(p.client->terminal_error().has_value());
    EXPECT_TRUE(p.client->terminal_error()->has_kind(ErrorKind::kUnexpectedEnd));
  }
  {
    ScriptedPeer p;  // a body that is not a plist
    ASSERT_TRUE(p.peer->write(devsim::services::frame_raw(as_bytes("garbage"))));
    ASSERT_TRUE(p.client->wait_reader_done(soon()));
    ASSERT_TRUE(p.client->terminal_error().has_value());
    EXPECT_TRUE(p.client->terminal_error()->text().starts_with("notification proxy: undecodable message"));
  }
}

TEST(NotificationProxyTest, CloseWakesAWaitingReaderAndJoinsIt) {
  ScriptedPeer p;
  auto t0 = Clock::now();
  p.client->close();
  // The reader has been joined by close: done at once, quietly.
  EXPECT_TRUE(p.client->wait_reader_done(Context().with_timeout(std::chrono::milliseconds(1))));
  EXPECT_FALSE(p.client->terminal_error().has_value());
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
  auto after = p.client->post(soon(), "late");
  EXPECT_FALSE(after);  // the connection is gone
  // The closing command reached the peer.
  auto body = plist::MessageCodec().decode(*p.peer);
  ASSERT_TRUE(body);
  auto msg = plist::decode_plist_map(*body);
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->find(np::kCommand)->as<plist::String>().value, "Shutdown");
}

TEST(NotificationProxyTest, DestructorStopsTheReader) {
  NotificationSim sim;
  sim.proxy_death_on_shutdown = false;
  for (int i = 0; i < 20; ++i) {
    SimConnection<NotificationProxyClient> conn([&](Stream& s) { devsim::services::serve_notification_proxy(s, sim); });
    ASSERT_TRUE(conn.client->post(soon(), "n"));
  }
  EXPECT_EQ(sim.posts().size(), 20u);
}

TEST(NotificationProxyTest, StalledServiceDoesNotBlockClose) {
  NotificationSim sim;
  sim.control.faults.set(devsim::services::FaultMode::kStall);
  SimConnection<NotificationProxyClient> conn([&](Stream& s) { devsim::services::serve_notification_proxy(s, sim); });
  ASSERT_TRUE(conn.client->post(soon(), "stalls"));
  auto t0 = Clock::now();
  conn.client->close();
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tobrin::device::services
