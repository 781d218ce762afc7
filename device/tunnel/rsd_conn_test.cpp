// The directory handshake over a real XPC connection: the frames it sends,
// and the whole exchange against the simulator's nghttp2 peer.
#include <gtest/gtest.h>

#include <future>

#include "base/net.h"
#include "device/tunnel/rsd.h"
#include "device/tunnel/words.h"
#include "testing/devsim/tunnel/rsd_server.h"

namespace tobrin::device::tunnel {
namespace {

namespace sim = devsim::tunnel;

// Plays the device by hand, so that the type, stream and length of each frame the client sends can
// be compared. The connection is opened on another thread because this one has to act as its peer
// meanwhile.
TEST(RsdHandshake, FramesLeaveInTheDocumentedOrder) {
  auto [a, b] = MUST(net::socket_pair());
  Http2Framer peer(*b, *b);
  auto opening = std::async(std::launch::async, [&] { return XpcConn::create(std::move(a)); });
  // These 58 bytes begin with the HTTP/2 client preface, which is not a frame. They are read raw
  // so that the framer starts at a frame boundary.
  Bytes skip(24 + 21 + 13);
  MUST(read_full(*b, skip));
  MUST(peer.write_frame(kFrameSettings, kFlagAck, 0, {}));
  auto conn = MUST(opening.get());

  // The device: answers each message and records the frames.
  struct Seen {
    std::uint8_t type;
    std::uint32_t stream;
    std::uint32_t length;
  };
  // Filled on the device's thread without a lock; the test reads it only after device.get() has
  // returned.
  std::vector<Seen> seen;
  auto device = std::async(std::launch::async, [&]() -> Result<void> {
    auto answer = [&](std::uint32_t stream, const std::optional<XpcDictionary>& body) -> Result<void> {
      const Bytes m = TRY(encode_xpc_message(0, 0, body));
      return peer.write_frame(kFrameData, 0, stream, m);
    };
    int data_frames = 0;
    while (data_frames < 4) {
      const Http2Frame f = TRY(peer.read_frame());
      // Window updates are flow control, not part of the message order, so they are neither
      // recorded nor counted.
      if (f.type == kFrameWindowUpdate) continue;
      seen.push_back({f.type, f.stream_id, f.length});
      if (f.type != kFrameData) continue;
      ++data_frames;
      // There is no answer after the first DATA frame, because the first message takes two: 32 and
      // then 12 bytes. Answering earlier would reply to half a message.
      if (data_frames == 2) TRY(answer(1, XpcDictionary{}));
      if (data_frames == 3) TRY(answer(3, std::nullopt));
      // The third message gets two answers on stream 1. The first has no properties and would fail
      // to parse, so the test passes only if the client skips it and reads the next.
      if (data_frames == 4) {
        // A passed-over reply that looks like the handshake reply, then the real one.
        TRY(answer(1, XpcDictionary{{"MessageType", "Handshake"}}));
        TRY(answer(1, XpcDictionary{{"MessageType", "Handshake"},
                                    {"Properties", XpcDictionary{{"UniqueDeviceID", "udid-1"}}},
                                    {"Services", XpcDictionary{{"svc", XpcDictionary{{"Port", "49152"}}}}}}));
      }
    }
    return {};
  });
  auto r = rsd_handshake(*conn, Context().with_timeout(std::chrono::seconds(10)));
  ASSERT_TRUE(device.get());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->property, "udid-1");
  EXPECT_EQ(r->services.get_port("svc"), 49152);
  // HEADERS opens each stream once, so the third message follows on stream 1 with DATA alone. The
  // 24-byte frames are the two messages without a body.
  const std::vector<std::tuple<int, int, int>> want = {
      {kFrameHeaders, 1, 0}, {kFrameData, 1, 32}, {kFrameData, 1, 12},
      {kFrameHeaders, 3, 0}, {kFrameData, 3, 24}, {kFrameData, 1, 24}};
  ASSERT_EQ(seen.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(seen[i].type, std::get<0>(want[i])) << i;
    EXPECT_EQ(seen[i].stream, static_cast<std::uint32_t>(std::get<1>(want[i]))) << i;
    EXPECT_EQ(seen[i].length, static_cast<std::uint32_t>(std::get<2>(want[i]))) << i;
  }
}

// Our client against libnghttp2: framing mistakes shared by our client and
// a hand-written peer cannot pass here.
struct NgPeer {
  std::unique_ptr<net::FdStream> client_end;
  std::future<Result<void>> server;
  explicit NgPeer(sim::RsdConfig config) : config_(std::move(config)) {
    auto [a, b] = MUST(net::socket_pair());
    client_end = std::move(a);
    server_end_ = std::move(b);
    // Started last, since the server thread uses server_end_ and config_ through `this`.
    server = std::async(std::launch::async, [this] { return sim::serve_rsd(*server_end_, config_); });
  }
  // The shutdown ends a server still waiting for input, and the wait keeps the members alive until
  // it is done. `server` is declared before config_ and server_end_, so its own destructor would
  // run only after those two were gone.
  ~NgPeer() {
    server_end_->shutdown();
    if (server.valid()) server.wait();
  }

 private:
  sim::RsdConfig config_;
  std::unique_ptr<net::FdStream> server_end_;
};

TEST(RsdHandshake, AgainstAnIndependentHttp2Peer) {
  struct Case {
    sim::RsdFault fault;
    const char* error;  // null: success
  };
  // A ping in the middle of the exchange must not disturb it. The four faults must let the
  // connection open and then fail the handshake, each with its own text.
  for (const Case& c : {Case{sim::RsdFault::kNone, nullptr}, Case{sim::RsdFault::kPing, nullptr},
                        Case{sim::RsdFault::kRstStream, "stream reset"},
                        Case{sim::RsdFault::kGoAway, "GOAWAY"},
                        Case{sim::RsdFault::kUnknownType, "0x6000"},
                        Case{sim::RsdFault::kBadMagic, "bad magic"}}) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    sim::RsdConfig cfg;
    cfg.udid = "udid-ng";
    cfg.fault = c.fault;
    cfg.services = XpcDictionary{{"a", XpcDictionary{{"Port", "50001"}}},
                                 {"b.shim.remote", XpcDictionary{{"Port", "50002"}}}};
    NgPeer peer(cfg);
    const Context ctx = Context().with_timeout(std::chrono::seconds(10));
    auto conn = XpcConn::create(std::move(peer.client_end), ctx);
    ASSERT_TRUE(conn) << conn.error().text();
    auto r = rsd_handshake(**conn, ctx);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->property, "udid-ng");
      EXPECT_EQ(r->services.get_port("a"), 50001);
      // Only "b.shim.remote" is in the directory, so this port is found through the suffix.
      EXPECT_EQ(r->services.get_port("b"), 50002);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
    (*conn)->close();
  }
}

// The peer completes the opening and then says nothing, but keeps its socket open. No end of
// stream can stop the handshake, so the 300 ms deadline must wake its blocked read.
TEST(RsdHandshake, ASilentDirectoryEndsAtTheDeadline) {
  auto [a, b] = MUST(net::socket_pair());
  Http2Framer peer(*b, *b);
  auto opening = std::async(std::launch::async, [&] { return XpcConn::create(std::move(a)); });
  // The same 58 opening bytes as 24 + 21 + 13 in the frame order test; the two change together.
  Bytes skip(58);
  MUST(read_full(*b, skip));
  MUST(peer.write_frame(kFrameSettings, 0, 0, {}));
  auto conn = MUST(opening.get());
  const auto start = Clock::now();
  auto r = rsd_handshake(*conn, Context().with_timeout(std::chrono::milliseconds(300)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace tobrin::device::tunnel
