#include "device/tunnel/http2.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "device/tunnel/testing/recording_writer.h"

namespace tobrin::device::tunnel {
namespace {

using testing::hex;
using testing::RecordingWriter;

struct Fixture {
  Bytes input;
  SpanReader reader{input};
  RecordingWriter writer;
  Http2Framer framer{reader, writer};
  explicit Fixture(Bytes in = {}) : input(std::move(in)), reader(input) {}
};

TEST(Http2Framer, WritersHaveTheirGoldenBytesAndWriteCounts) {
  struct Case {
    const char* name;
    std::function<Result<void>(Http2Framer&)> op;
    std::vector<const char*> writes;
  };
  const Case cases[] = {
      {"settings 5=16384", [](Http2Framer& f) { return f.write_settings({5, 16384}); },
       {"000006040000000000", "000500004000"}},
      {"empty settings", [](Http2Framer& f) { return f.write_settings({}); }, {"000000040000000000"}},
      {"identifier keeps its low 16 bits", [](Http2Framer& f) { return f.write_settings({4 + 65536, 1}); },
       {"000006040000000000", "000400000001"}},
      {"settings ack", [](Http2Framer& f) { return f.write_settings_ack(); }, {"000000040100000000"}},
      {"window update drops bit 31",
       [](Http2Framer& f) { return f.write_window_update(0, 1u | 0x80000000u); },
       {"000004080000000000", "00000001"}},
      {"empty headers on 1", [](Http2Framer& f) { return f.write_empty_headers(1); },
       {"000000010400000001"}},
      {"data on 3",
       [](Http2Framer& f) { return f.write_data(3, Bytes(20, 0xab)); },
       {"000014000000000003", "abababababababababababababababababababab"}},
      {"stream id drops bit 31",
       [](Http2Framer& f) { return f.write_frame(0x0a, 0xff, 5u | 0x80000000u, {}); },
       {"0000000aff00000005"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture fx;
    ASSERT_TRUE(c.op(fx.framer));
    ASSERT_EQ(fx.writer.writes.size(), c.writes.size());
    for (std::size_t i = 0; i < c.writes.size(); ++i) EXPECT_EQ(fx.writer.writes[i], hex(c.writes[i]));
  }
}

TEST(Http2Framer, ConnectionOpeningBytes) {
  Fixture fx;
  ASSERT_TRUE(fx.framer.write_settings({3, 100, 4, 1048576}));
  ASSERT_TRUE(fx.framer.write_window_update(0, 983041));
  EXPECT_EQ(fx.writer.all(), hex("00000c040000000000 000300000064 000400100000 000004080000000000 000f0001"));
}

TEST(Http2Framer, RefusalsWriteNothing) {
  Fixture fx;
  EXPECT_FALSE(fx.framer.write_settings({1, 2, 3}));
  EXPECT_FALSE(fx.framer.write_frame(0, 0, 1, Bytes(kMaxFramePayload + 1)));
  EXPECT_TRUE(fx.writer.writes.empty());
  ASSERT_TRUE(fx.framer.write_frame(0, 0, 1, Bytes(kMaxFramePayload)));
  EXPECT_EQ(fx.writer.writes[0], hex("ffffff000000000001"));
}

TEST(Http2Framer, WriterErrorsPassThrough) {
  for (int at : {0, 1}) {
    SCOPED_TRACE(at);
    Fixture fx;
    fx.writer.fail_at = at;
    auto r = fx.framer.write_data(1, Bytes(4, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "write refused");
    EXPECT_EQ(fx.writer.writes.size(), static_cast<std::size_t>(at));
  }
}

TEST(Http2Framer, ReadsFramesUnvalidated) {
  Fixture fx(hex("000000080080000003 000003 0aff 00000007 616263 ffffff"));
  auto f = fx.framer.read_frame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->length, 0u);
  EXPECT_EQ(f->type, 8);
  EXPECT_EQ(f->flags, 0);
  EXPECT_EQ(f->stream_id, 3u);
  EXPECT_TRUE(f->payload.empty());
  EXPECT_EQ(fx.reader.position(), 9u);
  auto g = fx.framer.read_frame();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, 0x0a);
  EXPECT_EQ(g->flags, 0xff);
  EXPECT_EQ(g->stream_id, 7u);
  EXPECT_EQ(Bytes(g->payload.begin(), g->payload.end()), hex("616263"));
}

TEST(Http2Framer, LargestPayloadIsRead) {
  Bytes in = hex("ffffff000000000001");
  in.resize(in.size() + kMaxFramePayload, 0x5a);
  Fixture fx(std::move(in));
  auto f = fx.framer.read_frame();
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->payload.size(), kMaxFramePayload);
  EXPECT_EQ(f->payload.back(), 0x5a);
}

TEST(Http2Framer, ShortReads) {
  {
    Fixture fx;
    auto f = fx.framer.read_frame();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().root_kind(), ErrorKind::kEndOfStream);
  }
  {
    Fixture fx(hex("0000000800"));
    auto f = fx.framer.read_frame();
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().root_kind(), ErrorKind::kUnexpectedEnd);
  }
  {
    Bytes in = hex("000064000000000001");
    in.resize(in.size() + 10);
    Fixture fx(std::move(in));
    auto f = fx.framer.read_frame();
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().is(kHttp2PayloadRead));
    EXPECT_NE(f.error().text().find("100"), std::string::npos) << f.error().text();
    EXPECT_EQ(f.error().root_kind(), ErrorKind::kUnexpectedEnd);
  }
}

TEST(Http2Framer, PayloadCapIsCheckedBeforeReading) {
  Bytes input = hex("100001000000000001");
  SpanReader reader(input);
  RecordingWriter writer;
  Http2Framer framer(reader, writer, 1u << 20);
  auto f = framer.read_frame();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().kind(), ErrorKind::kMalformed);
  EXPECT_EQ(reader.position(), 9u);
}

}  // namespace
}  // namespace tobrin::device::tunnel

namespace tobrin::device::tunnel {
namespace {

// Bounded random mutation of a frame stream: every read ends in a frame or a
// clean error, never a crash, and never reads past the input.
TEST(Http2Framer, RandomMutationsNeverCrash) {
  Bytes seed;
  {
    testing::RecordingWriter w;
    SpanReader none(ByteView{});
    Http2Framer f(none, w);
    MUST(f.write_settings({3, 100, 4, 1048576}));
    MUST(f.write_window_update(0, 983041));
    MUST(f.write_empty_headers(1));
    MUST(f.write_data(1, Bytes(40, 7)));
    MUST(f.write_frame(kFramePing, 0, 0, Bytes(8, 1)));
    seed = w.all();
  }
  std::mt19937 rng(8104);
  for (int i = 0; i < 5000; ++i) {
    Bytes m = seed;
    for (int e = 0; e < 1 + static_cast<int>(rng() % 4); ++e) {
      const std::size_t at = rng() % m.size();
      if (rng() % 3 == 0) {
        m.resize(at + 1);
      } else {
        m[at] = static_cast<std::uint8_t>(rng());
      }
    }
    SpanReader r(m);
    testing::RecordingWriter w;
    Http2Framer f(r, w, 1u << 16);
    for (int n = 0; n < 16; ++n) {
      auto frame = f.read_frame();
      if (!frame) break;
      ASSERT_EQ(frame->payload.size(), frame->length);
    }
    ASSERT_LE(r.position(), m.size());
  }
}

}  // namespace
}  // namespace tobrin::device::tunnel
