#include "device/tunnel/xpc_conn.h"

#include <gtest/gtest.h>

#include <future>

#include "base/net.h"
#include "device/tunnel/testing/recording_writer.h"

namespace tobrin::device::tunnel {
namespace {

using testing::hex;

// The device end, driven frame by frame by the test.
struct Peer {
  std::unique_ptr<net::FdStream> stream;
  std::unique_ptr<Http2Framer> framer;

  Bytes read_bytes(std::size_t n) {
    Bytes b(n);
    MUST(read_full(*stream, b));
    return b;
  }
  Http2Frame frame() { return MUST(framer->read_frame()); }
  void send(std::uint8_t type, std::uint8_t flags, std::uint32_t id, ByteView payload = {}) {
    MUST(framer->write_frame(type, flags, id, payload));
  }
};

struct Pair {
  Peer peer;
  std::unique_ptr<XpcConn> conn;
};

// Opens a connection; the peer answers the opening with `first`.
Pair open_pair(std::uint8_t first_type = kFrameSettings, std::uint8_t first_flags = 0,
               Bytes* opening = nullptr) {
  auto [a, b] = MUST(net::socket_pair());
  Pair p;
  p.peer.stream = std::move(b);
  p.peer.framer = std::make_unique<Http2Framer>(*p.peer.stream, *p.peer.stream);
  auto fut = std::async(std::launch::async, [s = std::move(a)]() mutable {
    return XpcConn::create(std::move(s));
  });
  Bytes got = p.peer.read_bytes(24 + 21 + 13);
  if (opening != nullptr) *opening = got;
  p.peer.send(first_type, first_flags, 0);
  p.conn = MUST(fut.get());
  return p;
}

TEST(XpcConn, OpeningExchangeBytes) {
  Bytes opening;
  Pair p = open_pair(kFrameSettings, 0, &opening);
  Bytes want;
  append(want, std::string_view(kHttp2ClientPreface, 24));
  append(want, ByteView(hex("00000c040000000000 000300000064 000400100000 000004080000000000 000f0001")));
  EXPECT_EQ(opening, want);
  const Http2Frame ack = p.peer.frame();
  EXPECT_EQ(ack.type, kFrameSettings);
  EXPECT_EQ(ack.flags, kFlagAck);
  EXPECT_EQ(ack.length, 0u);
}

TEST(XpcConn, OpeningWithoutSettingsSendsNothingMore) {
  for (auto [type, flags] : {std::pair<std::uint8_t, std::uint8_t>{kFrameSettings, kFlagAck},
                            std::pair<std::uint8_t, std::uint8_t>{kFrameWindowUpdate, 0}}) {
    Pair p = open_pair(type, flags);
    // The first frame that follows is the one our write makes.
    ASSERT_TRUE(p.conn->write_stream(1, hex("01")));
    EXPECT_EQ(p.peer.frame().type, kFrameHeaders);
  }
}

TEST(XpcConn, PeerThatEndsBeforeAnyFrameFailsTheOpening) {
  auto [a, b] = MUST(net::socket_pair());
  auto fut = std::async(std::launch::async, [s = std::move(a)]() mutable {
    return XpcConn::create(std::move(s));
  });
  Bytes skip(58);
  MUST(read_full(*b, skip));
  b->shutdown_write();
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("read first frame"), std::string::npos) << r.error().text();
}

TEST(XpcConn, WritesOpenTheStreamOnceAndSendOneDataFrameEach) {
  Pair p = open_pair();
  p.peer.frame();  // settings ack
  ASSERT_TRUE(p.conn->write_stream(1, Bytes(10, 1)));
  ASSERT_TRUE(p.conn->write_stream(1, Bytes(20, 2)));
  auto r = p.conn->write_stream(2, Bytes(1, 3));
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("stream 2"), std::string::npos);
  const Http2Frame h = p.peer.frame();
  EXPECT_EQ(h.type, kFrameHeaders);
  EXPECT_EQ(h.flags, kFlagEndHeaders);
  EXPECT_EQ(h.stream_id, 1u);
  EXPECT_EQ(h.length, 0u);
  EXPECT_EQ(p.peer.frame().length, 10u);
  const Http2Frame d = p.peer.frame();
  EXPECT_EQ(d.type, kFrameData);
  EXPECT_EQ(d.length, 20u);
  EXPECT_EQ(d.flags, 0);
}

TEST(XpcConn, ReadsBufferOtherStreamsAndHandBackEveryByte) {
  Pair p = open_pair();
  p.peer.frame();
  p.peer.send(kFrameData, 0, 3, Bytes(5, 3));
  p.peer.send(kFrameData, 0, 1, {});  // empty DATA: nothing, no window update
  p.peer.send(kFrameSettings, 0, 0);  // acknowledged on the way
  p.peer.send(kFramePing, 0, 0, Bytes(8, 0));  // never answered
  p.peer.send(0x0a, 0xff, 9, Bytes(3, 0));     // unknown type passes
  p.peer.send(kFrameData, 0, 1, Bytes(7, 1));
  std::uint8_t buf[64];
  auto n = p.conn->read_stream(buf, 1);
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 7u);
  struct Want {
    std::uint8_t type;
    std::uint32_t stream;
    const char* payload;
  };
  for (const Want& w : {Want{kFrameWindowUpdate, 0, "00000005"}, Want{kFrameWindowUpdate, 3, "00000005"},
                        Want{kFrameSettings, 0, ""}, Want{kFrameWindowUpdate, 0, "00000007"},
                        Want{kFrameWindowUpdate, 1, "00000007"}}) {
    const Http2Frame f = p.peer.frame();
    EXPECT_EQ(f.type, w.type);
    EXPECT_EQ(f.stream_id, w.stream);
    EXPECT_EQ(Bytes(f.payload.begin(), f.payload.end()), hex(w.payload));
  }
  // Stream 3's bytes waited in their buffer; a small read leaves the rest.
  std::uint8_t four[4];
  EXPECT_EQ(MUST(p.conn->read_stream(four, 3)), 4u);
  EXPECT_EQ(MUST(p.conn->read_stream(buf, 3)), 1u);
  // Streams nobody opened get a buffer when data arrives; stream 9 has none.
  EXPECT_FALSE(p.conn->read_stream(buf, 9));
  p.peer.send(kFrameData, 0, 7, hex("0102"));
  p.peer.send(kFrameData, 0, 1, hex("03"));
  EXPECT_EQ(MUST(p.conn->read_stream(buf, 1)), 1u);
  auto seven = p.conn->read_file_stream(7, 2);
  ASSERT_TRUE(seven) << seven.error().text();
  EXPECT_EQ(*seven, hex("0102"));
}

TEST(XpcConn, ResetAndGoAwayFailTheReadThatMeetsThem) {
  Pair p = open_pair();
  p.peer.frame();
  std::uint8_t buf[8];
  p.peer.send(kFrameRstStream, 0, 5, hex("00000008"));
  auto r = p.conn->read_stream(buf, 1);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kHttp2StreamReset));
  EXPECT_NE(r.error().text().find("stream 5"), std::string::npos);
  p.peer.send(kFrameData, 0, 1, hex("aa"));
  EXPECT_EQ(MUST(p.conn->read_stream(buf, 1)), 1u);
  p.peer.send(kFrameGoAway, 0, 0, hex("0000000000000000"));
  auto g = p.conn->read_stream(buf, 1);
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().is(kHttp2GoAway));
}

TEST(XpcConn, BufferedDataForUnreadStreamsIsCapped) {
  Pair p = open_pair();
  p.peer.frame();
  std::atomic<bool> stop{false};
  // Drain what the connection sends so its window updates never block it.
  std::thread drain([&] {
    while (!stop && p.peer.framer->read_frame()) {
    }
  });
  Bytes chunk(kXpcConnMaxFrame, 0);
  std::thread flood([&] {
    for (std::size_t i = 0; i <= kXpcConnMaxBuffered / chunk.size() && !stop; ++i) {
      if (!p.peer.framer->write_frame(kFrameData, 0, 3, chunk)) break;
    }
  });
  std::uint8_t buf[8];
  auto r = p.conn->read_stream(buf, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kMalformed) << r.error().text();
  stop = true;
  p.conn->close();
  p.peer.stream->shutdown();
  flood.join();
  drain.join();
}

TEST(XpcConn, DeadlineInThePastWakesABlockedReader) {
  Pair p = open_pair();
  p.peer.frame();
  auto fut = std::async(std::launch::async, [&] {
    std::uint8_t buf[8];
    return p.conn->read_stream(buf, 1);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  p.conn->set_deadline(Clock::now());
  auto r = fut.get();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
}

TEST(XpcConn, FileStreamSizes) {
  Pair p = open_pair();
  p.peer.frame();
  ASSERT_TRUE(p.conn->open_file_stream(5));
  const Http2Frame h = p.peer.frame();
  EXPECT_EQ(h.type, kFrameHeaders);
  EXPECT_EQ(h.stream_id, 5u);
  testing::RecordingWriter sink;
  EXPECT_TRUE(p.conn->copy_file_stream(sink, 5, 0));
  p.peer.send(kFrameData, 0, 5, Bytes(8, 9));
  ASSERT_TRUE(p.conn->copy_file_stream(sink, 5, 5));
  EXPECT_EQ(sink.all().size(), 5u);
  EXPECT_EQ(MUST(p.conn->read_file_stream(5, 3)), Bytes(3, 9));
  EXPECT_FALSE(p.conn->read_file_stream(5, -1));
  p.peer.send(kFrameData, 0, 5, Bytes(3, 1));
  p.peer.stream->shutdown_write();
  Bytes partial;
  auto r = p.conn->read_file_stream(5, 10, &partial);
  ASSERT_FALSE(r);
  EXPECT_EQ(partial, Bytes(3, 1));
}

}  // namespace
}  // namespace tobrin::device::tunnel
