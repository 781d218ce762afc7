#include "device/tunnel/handshake.h"

#include <gtest/gtest.h>

#include <future>
#include <random>

#include "base/net.h"
#include "device/tunnel/testing/recording_writer.h"
#include "device/tunnel/words.h"

namespace tobrin::device::tunnel {
namespace {

TEST(TunnelHandshake, RequestFrameIsPinned) {
  // "CDTunnel", the body's length as a 16-bit big-endian number (0x002c = 44), the body.
  Bytes want = testing::hex("43 44 54 75 6e 6e 65 6c 00 2c");
  append(want, std::string_view(R"({"mtu":8000,"type":"clientHandshakeRequest"})"));
  EXPECT_EQ(encode_tunnel_handshake_request(), want);
  EXPECT_EQ(want.size(), 10u + 44u);
}

struct Exchange {
  std::unique_ptr<net::FdStream> host, device;
  Bytes request;
  Exchange() {
    auto [a, b] = MUST(net::socket_pair());
    host = std::move(a);
    device = std::move(b);
  }
  // The device side: reads the request, then sends `reply` (raw bytes) and
  // optionally shuts its side.
  Result<TunnelHandshakeReply> run(Bytes reply, bool end = true) {
    auto dev = std::async(std::launch::async, [&, reply] {
      request.resize(encode_tunnel_handshake_request().size());
      MUST(read_full(*device, request));
      if (!reply.empty()) MUST(device->write(reply));
      if (end) device->shutdown_write();
    });
    auto r = tunnel_handshake(*host);
    dev.get();
    return r;
  }
};

// `filler` stands in for the magic, which the reader does not examine.
Bytes reply_frame(std::string_view json, std::uint8_t filler = 0) {
  Bytes f(8, filler);
  append_be(f, static_cast<std::uint16_t>(json.size()));
  append(f, json);
  return f;
}

TEST(TunnelHandshake, ReadsTheReplyAndNotOneByteMore) {
  Exchange x;
  const std::string json =
      R"({"clientParameters":{"address":"fd00::2","mtu":16000,"netmask":"ffff:ffff:ffff:ffff::","x":1},)"
      R"("serverAddress":"fd00::1","serverRSDPort":62000,"type":"serverHandshakeResponse","extra":[1]})";
  Bytes reply = reply_frame(json, 0xee);
  append(reply, std::string_view("\x60packet"));
  auto r = x.run(reply);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(x.request, encode_tunnel_handshake_request());
  EXPECT_EQ(r->server_address, "fd00::1");
  EXPECT_EQ(r->server_rsd_port, 62000u);
  EXPECT_EQ(r->client_address, "fd00::2");
  EXPECT_EQ(r->client_netmask, "ffff:ffff:ffff:ffff::");
  EXPECT_EQ(r->client_mtu, 16000u);
  Bytes next(7);
  ASSERT_TRUE(read_full(*x.host, next));
  EXPECT_EQ(as_chars(next), "\x60packet");
}

TEST(TunnelHandshake, ReplyBodiesOver255BytesAreReadWhole) {
  // The length's high byte matters: 0x012c bytes, not 0x2c.
  std::string json = R"({"serverAddress":"fd00::1","serverRSDPort":58783,"padding":")";
  json += std::string(300 - json.size() - 2, 'x') + "\"}";
  ASSERT_EQ(json.size(), 300u);
  Exchange x;
  Bytes reply = reply_frame(json);
  ASSERT_EQ(reply[8], 0x01);
  ASSERT_EQ(reply[9], 0x2c);
  append(reply, std::string_view("\x60next"));
  auto r = x.run(reply);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->server_address, "fd00::1");
  EXPECT_EQ(r->server_rsd_port, 58783u);
  Bytes next(5);
  ASSERT_TRUE(read_full(*x.host, next));
  EXPECT_EQ(as_chars(next), "\x60next");
}

TEST(TunnelHandshake, ReplyBodies) {
  struct Case {
    const char* name;
    std::string json;
    const char* error;  // null: success
    std::uint64_t port, mtu;
  };
  const Case cases[] = {
      {"lower case keys", R"({"serveraddress":"fd00::1","serverrsdport":5,"clientparameters":{"mtu":1400}})",
       nullptr, 5, 1400},
      {"no port and no mtu", R"({"ServerAddress":"fd00::1"})", nullptr, 0, 0},
      {"no server address", R"({"serverRSDPort":1,"clientParameters":{"address":"fd00::2"}})",
       "no server address", 0, 0},
      {"empty server address", R"({"serverAddress":""})", "no server address", 0, 0},
      {"port as a string", R"({"serverAddress":"fd00::1","serverRSDPort":"58783"})", "decode reply", 0, 0},
      {"negative mtu", R"({"serverAddress":"fd00::1","clientParameters":{"mtu":-1}})", "decode reply", 0, 0},
      {"fractional port", R"({"serverAddress":"fd00::1","serverRSDPort":1.5})", "decode reply", 0, 0},
      {"address as an array", R"({"serverAddress":["fd00::1"]})", "decode reply", 0, 0},
      {"not an object", R"([1,2])", "decode reply", 0, 0},
      {"empty body", "", "decode reply", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exchange x;
    auto r = x.run(reply_frame(c.json));
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().text();
      EXPECT_EQ(r->server_rsd_port, c.port);
      EXPECT_EQ(r->client_mtu, c.mtu);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text().find(c.error), std::string::npos) << r.error().text();
    }
  }
}

TEST(TunnelHandshake, ShortStreams) {
  {
    Exchange x;
    auto r = x.run(Bytes(5, 0));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("read reply header"), std::string::npos) << r.error().text();
  }
  {
    Exchange x;
    Bytes cut = reply_frame(R"({"serverAddress":"fd00::1"})");
    cut.resize(cut.size() - 3);
    auto r = x.run(cut);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("read reply body"), std::string::npos) << r.error().text();
  }
  {
    Exchange x;
    x.device->close();
    auto r = tunnel_handshake(*x.host);
    ASSERT_FALSE(r);
  }
}

TEST(TunnelHandshake, BodyArrivingInPiecesIsReadWhole) {
  Exchange x;
  auto dev = std::async(std::launch::async, [&] {
    Bytes req(encode_tunnel_handshake_request().size());
    MUST(read_full(*x.device, req));
    const Bytes f = reply_frame(R"({"serverAddress":"fd00::1","serverRSDPort":58783})");
    for (std::size_t i = 0; i < f.size(); i += 7) {
      MUST(x.device->write(ByteView(f).subspan(i, std::min<std::size_t>(7, f.size() - i))));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto r = tunnel_handshake(*x.host);
  dev.get();
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->server_rsd_port, 58783u);
}

}  // namespace
}  // namespace tobrin::device::tunnel

namespace tobrin::device::tunnel {
namespace {

TEST(TunnelHandshake, RandomMutationsOfTheReplyBodyNeverCrash) {
  const std::string seed =
      R"({"clientParameters":{"address":"fd00::2","mtu":16000,"netmask":"ffff:ffff:ffff:ffff::"},)"
      R"("serverAddress":"fd00::1","serverRSDPort":58783,"type":"serverHandshakeResponse"})";
  std::mt19937 rng(8102);
  int ok = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string m = seed;
    for (int e = 0; e < 1 + static_cast<int>(rng() % 3); ++e) {
      m[rng() % m.size()] = static_cast<char>(rng());
    }
    if (decode_tunnel_handshake_reply(as_bytes(m))) ++ok;
  }
  EXPECT_GT(ok, 0);
}

}  // namespace
}  // namespace tobrin::device::tunnel
