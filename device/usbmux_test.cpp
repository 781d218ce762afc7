#include "device/usbmux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "device/plist_fields.h"
#include "device/testing/test_support.h"
#include "device/usbmux_protocol.h"
#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedPeer;

// What our XML writer sends (checked against plistlib below).
constexpr char kListDevicesXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
    "<plist version=\"1.0\">\n"
    "\t<dict>\n"
    "\t\t<key>ClientVersionString</key>\n"
    "\t\t<string>tobrin-0.1</string>\n"
    "\t\t<key>MessageType</key>\n"
    "\t\t<string>ListDevices</string>\n"
    "\t\t<key>ProgName</key>\n"
    "\t\t<string>tobrin</string>\n"
    "\t</dict>\n"
    "</plist>";

struct RawPacket {
  std::uint32_t length, version, type, tag;
  Bytes body;
};

RawPacket read_raw(Stream& s) {
  std::uint8_t h[16];
  MUST(read_full(s, h));
  RawPacket p{load_le<std::uint32_t>(h), load_le<std::uint32_t>(h + 4), load_le<std::uint32_t>(h + 8),
              load_le<std::uint32_t>(h + 12), {}};
  p.body.resize(p.length - 16);
  MUST(read_full(s, p.body));
  return p;
}

Bytes header(std::uint32_t length, std::uint32_t tag = 1) {
  Bytes h;
  append_le<std::uint32_t>(h, length);
  append_le<std::uint32_t>(h, 1);
  append_le<std::uint32_t>(h, 8);
  append_le<std::uint32_t>(h, tag);
  return h;
}

void write_reply(Stream& s, const plist::Dictionary& d, std::uint32_t tag = 1) {
  Bytes body = MUST(plist::encode_plist(plist::Value(d), plist::Encoding::kXml));
  Bytes out = header(static_cast<std::uint32_t>(body.size() + 16), tag);
  append(out, body);
  MUST(s.write(out));
}

plist::Dictionary result(std::uint32_t n) {
  plist::Dictionary d;
  put(d, "MessageType", "Result");
  put(d, "Number", plist::make_uint(n));
  return d;
}

TEST(UsbmuxPacket, GoldenListDevicesRequest) {
  plist::Dictionary d;
  put(d, usbmux::kKeyMessageType, usbmux::kListDevices);
  put(d, usbmux::kKeyProgName, usbmux::kProgName);
  put(d, usbmux::kKeyClientVersion, usbmux::kClientVersion);
  Bytes out;
  BytesWriter w(out);
  ASSERT_TRUE(write_usbmux_packet(w, 0x01020304, plist::Value(d)));
  Bytes want = {0x72, 0x01, 0x00, 0x00,  // 370 = 16 + 354
                0x01, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01};
  append(want, std::string_view(kListDevicesXml));
  ASSERT_EQ(std::string_view(kListDevicesXml).size(), 354u);
  EXPECT_EQ(as_chars(out), as_chars(want));

  // An independent reader sees the same request.
  test_util::TempDir dir;
  std::string file = dir.file("body.plist");
  {
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(out.data() + 16, 1, out.size() - 16, f);
    std::fclose(f);
  }
  std::string cmd = "/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                    "sys.exit(d != {'MessageType':'ListDevices','ProgName':'tobrin','ClientVersionString':'tobrin-0.1'})\" " +
                    file;
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(UsbmuxPacket, ReadLimitsAndShortInput) {
  struct Case {
    const char* name;
    Bytes input;
    const char* error;  // nullptr: success
    std::size_t body = 0;
  };
  Bytes big = header(16 + 16 * 1024 * 1024 + 1);
  Bytes exact = header(16 + 16 * 1024 * 1024);
  exact.resize(exact.size() + 16 * 1024 * 1024, 'x');
  Bytes cut = header(16 + 10);
  append(cut, std::string_view("abc"));
  std::vector<Case> cases = {
      {"short header", Bytes{1, 2, 3}, "usbmux: read header"},
      {"length 15", header(15), "packet length 15 is below"},
      {"length 16", header(16), nullptr, 0},
      {"body over limit", big, "body of 16777217 bytes exceeds"},
      {"body of exactly the limit", exact, nullptr, 16 * 1024 * 1024},
      {"closed mid-body", cut, "read body of 10 bytes: unexpected end"},
  };
  for (const Case& c : cases) {
    SpanReader r(c.input);
    auto p = read_usbmux_packet(r);
    if (c.error == nullptr) {
      ASSERT_TRUE(p) << c.name << ": " << p.error().text();
      EXPECT_EQ(p->body.size(), c.body) << c.name;
    } else {
      ASSERT_FALSE(p) << c.name;
      EXPECT_NE(p.error().text().find(c.error), std::string::npos) << c.name << ": " << p.error().text();
    }
  }
  // The body is not read when the length is refused.
  SpanReader r(big);
  ASSERT_FALSE(read_usbmux_packet(r));
  EXPECT_EQ(r.position(), 16u);
}

TEST(UsbmuxConn, ConnectSendsSwappedPortAndTagsCount) {
  ScriptedPeer daemon([](net::FdStream& s) {
    RawPacket first = read_raw(s);
    EXPECT_EQ(first.tag, 1u);
    write_reply(s, result(usbmux::kResultConnectionRefused), 77);  // tag ignored
    RawPacket second = read_raw(s);
    EXPECT_EQ(second.tag, 2u);
    EXPECT_EQ(second.version, 1u);
    EXPECT_EQ(second.type, 8u);
    EXPECT_EQ(second.length, second.body.size() + 16);
    auto d = MUST(plist::decode_plist_map(second.body));
    EXPECT_EQ(MUST(text_field(d, "MessageType")), "Connect");
    EXPECT_EQ(MUST(int_field(d, "PortNumber")), 32498);
    EXPECT_EQ(MUST(int_field(d, "kLibUSBMuxVersion")), 3);
    EXPECT_EQ(MUST(int_field(d, "DeviceID")), 7);
    write_reply(s, result(0), 2);
    MUST(s.write(as_bytes("device bytes")));
  });
  UsbmuxConn conn(daemon.take());
  auto refused = conn.connect_device(7, 62078);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "usbmux: connect refused (connect failed with result 3)");
  // The connection stays with the client after a refusal.
  auto stream = conn.connect_device(7, 62078);
  ASSERT_TRUE(stream) << stream.error().text();
  std::uint8_t buf[12];
  ASSERT_TRUE(read_full(**stream, buf));
  EXPECT_EQ(as_chars(buf), "device bytes");
  EXPECT_FALSE(conn.list_devices());  // handed over
}

// Replies of a misbehaving daemon, each to a ListDevices request.
TEST(UsbmuxConn, MisbehavingDaemonGivesClearErrors) {
  struct Case {
    const char* name;
    std::function<void(Stream&)> reply;
    const char* error;
  };
  auto raw = [](Bytes b) { return [b](Stream& s) { MUST(s.write(b)); }; };
  Bytes not_plist = header(16 + 5);
  append(not_plist, std::string_view("hello"));
  plist::Dictionary wrong_list;
  put(wrong_list, "DeviceList", "not a list");
  plist::Dictionary wrong_entry;
  plist::Array items;
  plist::Dictionary entry;
  put(entry, "DeviceID", "seven");
  items.items.emplace_back(entry);
  put(wrong_entry, "DeviceList", plist::Value(items));
  std::vector<Case> cases = {
      {"short header", raw(Bytes{1, 2}), "usbmux: read header"},
      {"length below 16", raw(header(3)), "packet length 3"},
      {"not a plist", raw(not_plist), "usbmux: decode reply"},
      {"list of the wrong type", [&](Stream& s) { write_reply(s, wrong_list); }, "expected array"},
      {"entry field of the wrong type", [&](Stream& s) { write_reply(s, wrong_entry); }, "\"DeviceID\": expected integer"},
      {"failure result", [&](Stream& s) { write_reply(s, result(6)); }, "list devices failed with result 6"},
      {"closed before reply", [](Stream&) {}, "read header"},
  };
  for (const Case& c : cases) {
    ScriptedPeer daemon([&](net::FdStream& s) {
      (void)read_raw(s);  // the whole request first; the reply is the case
      c.reply(s);
      s.shutdown_write();
    });
    UsbmuxConn conn(daemon.take());
    auto r = conn.list_devices();
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
  }
}

TEST(UsbmuxConn, SilentDaemonHitsTheDeadline) {
  ScriptedPeer daemon([](net::FdStream& s) { (void)read_raw(s); });  // reads, never answers
  UsbmuxConn conn(daemon.take());
  conn.set_deadline(Clock::now() + 50ms);
  auto start = Clock::now();
  auto r = conn.list_devices();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_LT(Clock::now() - start, 2s);
}

TEST(UsbmuxConn, PairRecordReplies) {
  struct Case {
    const char* name;
    plist::Dictionary reply;
    bool read_ok;
    bool delete_ok;
  };
  plist::Dictionary with_data;
  put(with_data, "PairRecordData", plist::make_data(Bytes{1, 2, 3}));
  std::vector<Case> cases = {
      {"record", with_data, true, true},
      {"ok result", result(0), false, true},
      {"missing record", result(usbmux::kResultNoSuchPairRecord), false, true},
      {"other failure", result(5), false, false},
  };
  for (const Case& c : cases) {
    ScriptedPeer daemon([&](net::FdStream& s) {
      RawPacket p = read_raw(s);
      auto d = MUST(plist::decode_plist_map(p.body));
      EXPECT_EQ(MUST(text_field(d, "PairRecordID")), "UDID-1");
      EXPECT_EQ(MUST(text_field(d, "MessageType")), "ReadPairRecord");
      write_reply(s, c.reply);
      p = read_raw(s);
      d = MUST(plist::decode_plist_map(p.body));
      EXPECT_EQ(MUST(text_field(d, "MessageType")), "DeletePairRecord");
      write_reply(s, c.reply);
    });
    UsbmuxConn conn(daemon.take());
    auto rec = conn.read_pair_record("UDID-1");
    EXPECT_EQ(static_cast<bool>(rec), c.read_ok) << c.name;
    if (rec) {
      EXPECT_EQ(*rec, (Bytes{1, 2, 3}));
    } else if (!c.read_ok) {
      EXPECT_TRUE(rec.error().is(kErrNoPairRecord)) << c.name;
    }
    auto del = conn.delete_pair_record("UDID-1");
    EXPECT_EQ(static_cast<bool>(del), c.delete_ok) << c.name;
  }
}

TEST(UsbmuxAddress, NormalizeAndCandidates) {
  EXPECT_EQ(normalize_usbmux_address("unix:///x/y"), "unix:///x/y");
  EXPECT_EQ(normalize_usbmux_address("127.0.0.1:27015"), "tcp://127.0.0.1:27015");
  EXPECT_EQ(normalize_usbmux_address("/var/run/usbmuxd"), "unix:///var/run/usbmuxd");
  MapEnvironment env;
  EXPECT_EQ(usbmux_address_candidates(env), std::vector<std::string>{"unix:///var/run/usbmuxd"});
  env.set("TOBRIN_USBMUXD_SOCKET", "/tmp/sim.sock");
  EXPECT_EQ(usbmux_address_candidates(env), std::vector<std::string>{"unix:///tmp/sim.sock"});
}

TEST(UsbmuxAddress, DialErrors) {
  auto udp = dial_usbmux_address("udp://1.2.3.4:5");
  ASSERT_FALSE(udp);
  EXPECT_NE(udp.error().text().find("\"udp\""), std::string::npos);
  auto bare = dial_usbmux_address("somewhere");
  ASSERT_FALSE(bare);
  EXPECT_NE(bare.error().text().find("\"somewhere\""), std::string::npos);

  test_util::TempDir dir;
  MapEnvironment env;
  env.set("TOBRIN_USBMUXD_SOCKET", dir.file("none.sock"));
  auto r = connect_usbmux("", {.env = &env});
  ASSERT_FALSE(r);
  const auto* dial = r.error().find<UsbmuxDialError>();
  ASSERT_NE(dial, nullptr);
  ASSERT_EQ(dial->attempts.size(), 1u);
  EXPECT_EQ(dial->attempts[0].err.root_kind(), ErrorKind::kRefused);
  // The socket's own dial error stays in the text.
  EXPECT_EQ(r.error().text(), "usbmux: cannot reach the daemon (tried unix://" + dir.file("none.sock") +
                                  "): dial unix " + dir.file("none.sock") + ": No such file or directory");
  EXPECT_NE(dial->detail().find(dir.file("none.sock")), std::string::npos);
}

}  // namespace
}  // namespace tobrin::device
