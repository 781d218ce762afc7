#include "device/lockdown.h"

#include <gtest/gtest.h>

#include "device/plist_fields.h"
#include "device/testing/sim_fixture.h"
#include "plist/plist.h"

namespace tobrin::device {
namespace {

using namespace std::chrono_literals;
using testing::kSimUdid;
using testing::ScriptedPeer;
using testing::SimFixture;

// The device end of a scripted lockdown exchange.
plist::Dictionary read_request(Stream& s) {
  std::uint8_t h[4];
  MUST(read_full(s, h));
  Bytes body(load_be<std::uint32_t>(h));
  MUST(read_full(s, body));
  return MUST(plist::decode_plist_map(body));
}

void write_frame(Stream& s, ByteView body) {
  Bytes out;
  append_be<std::uint32_t>(out, static_cast<std::uint32_t>(body.size()));
  append(out, body);
  MUST(s.write(out));
}

void write_reply(Stream& s, const plist::Dictionary& d, plist::Encoding kind = plist::Encoding::kXml) {
  write_frame(s, MUST(plist::encode_plist(plist::Value(d), kind)));
}

plist::Dictionary dict(std::initializer_list<std::pair<const char*, plist::Value>> items) {
  plist::Dictionary d;
  for (auto& [k, v] : items) d.add(k, v);
  return d;
}

std::unique_ptr<LockdownClient> client_of(ScriptedPeer& device) {
  return std::make_unique<LockdownClient>(new_service_conn(device.take()));
}

TEST(LockdownGolden, RequestFrame) {
  Bytes got;
  ScriptedPeer device([&](net::FdStream& s) {
    std::uint8_t h[4];
    MUST(read_full(s, h));
    got.assign(h, h + 4);
    Bytes body(load_be<std::uint32_t>(h));
    MUST(read_full(s, body));
    append(got, body);
    write_reply(s, dict({{"Request", plist::make_string("StartService")}, {"Port", plist::make_uint(1)}}));
  });
  auto c = client_of(device);
  ASSERT_TRUE(c->start_service("com.apple.afc"));
  device.join();
  const std::string_view xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
      "<plist version=\"1.0\">\n"
      "\t<dict>\n"
      "\t\t<key>Label</key>\n"
      "\t\t<string>tobrin</string>\n"
      "\t\t<key>Request</key>\n"
      "\t\t<string>StartService</string>\n"
      "\t\t<key>Service</key>\n"
      "\t\t<string>com.apple.afc</string>\n"
      "\t</dict>\n"
      "</plist>";
  Bytes want = {0x00, 0x00, 0x01, 0x53};  // 339
  append(want, xml);
  ASSERT_EQ(xml.size(), 0x153u);
  EXPECT_EQ(as_chars(got), as_chars(want));
}

TEST(Lockdown, ConnectAsksForPort62078AndSendsNothing) {
  ScriptedPeer daemon([](net::FdStream& s) {
    std::uint8_t h[16];
    MUST(read_full(s, h));
    Bytes body(load_le<std::uint32_t>(h) - 16);
    MUST(read_full(s, body));
    auto d = MUST(plist::decode_plist_map(body));
    EXPECT_EQ(MUST(int_field(d, "PortNumber")), 32498);
    EXPECT_EQ(MUST(int_field(d, "DeviceID")), 4);
    Bytes reply = MUST(plist::encode_plist(
        plist::Value(dict({{"MessageType", plist::make_string("Result")}, {"Number", plist::make_uint(0)}})),
        plist::Encoding::kXml));
    Bytes out;
    for (std::uint32_t v : {static_cast<std::uint32_t>(reply.size() + 16), 1u, 8u, 1u}) append_le(out, v);
    append(out, reply);
    MUST(s.write(out));
    s.set_read_deadline(Clock::now() + 50ms);
    std::uint8_t b[1];
    auto r = s.read(b);
    EXPECT_TRUE(!r && r.error().is_timeout()) << "lockdown must not be sent anything yet";
  });
  UsbmuxConn mux(daemon.take());
  auto c = LockdownClient::connect(mux, 4);
  ASSERT_TRUE(c) << c.error().text();
  daemon.join();
  EXPECT_TRUE((*c)->session_id().empty());
}

TEST(Lockdown, SessionRepliesAndErrors) {
  ScriptedPeer device([](net::FdStream& s) {
    auto req = read_request(s);
    EXPECT_EQ(MUST(text_field(req, "Request")), "StartSession");
    EXPECT_EQ(MUST(text_field(req, "ProtocolVersion")), "2");
    EXPECT_EQ(MUST(text_field(req, "HostID")), "H1");
    EXPECT_EQ(MUST(text_field(req, "SystemBUID")), "B1");
    write_reply(s, dict({{"SessionID", plist::make_string("S1")}, {"EnableSessionSSL", plist::make_bool(false)}}));
    (void)read_request(s);  // the whole request first; the reply is the case
    write_reply(s, dict({{"Error", plist::make_string("InvalidHostID")}, {"SessionID", plist::make_string("S2")}}));
  });
  auto c = client_of(device);
  PairRecord r;
  r.host_id = "H1";
  r.system_buid = "B1";
  ASSERT_TRUE(c->start_session(r));
  EXPECT_EQ(c->session_id(), "S1");
  EXPECT_FALSE(c->conn().tls_enabled());
  auto e = c->start_session(r);
  ASSERT_FALSE(e);
  ASSERT_NE(lockdown_error_text(e.error()), nullptr);
  EXPECT_EQ(*lockdown_error_text(e.error()), "InvalidHostID");
  EXPECT_EQ(e.error().text(), "lockdown: start session: lockdown error: InvalidHostID");
  EXPECT_EQ(c->session_id(), "S1");
}

TEST(Lockdown, ValuesAreKeptExactlyAsSent) {
  ScriptedPeer device([](net::FdStream& s) {
    auto req = read_request(s);
    EXPECT_EQ(req.find("Domain"), nullptr);
    EXPECT_EQ(req.find("Key"), nullptr);
    // Control characters have no XML form; the binary reply carries them.
    write_reply(s, dict({{"Value", plist::make_string("a\x01" "b")}}), plist::Encoding::kBinary);
    req = read_request(s);
    EXPECT_EQ(MUST(text_field(req, "Domain")), "com.apple.mobile.battery");
    write_reply(s, dict({{"Value", plist::make_int(87)}, {"Error", plist::make_string("MissingValue")}}));
    req = read_request(s);
    EXPECT_EQ(req.find("Domain"), nullptr);
    EXPECT_NE(req.find("Value"), nullptr);
    write_frame(s, as_bytes("not a plist"));
    req = read_request(s);
    write_reply(s, dict({}));
  });
  auto c = client_of(device);
  plist::Value v = MUST(c->get_value("", ""));
  ASSERT_TRUE(v.is<plist::String>());
  EXPECT_EQ(v.as<plist::String>().value, "a\x01" "b");
  auto both = c->get_value("com.apple.mobile.battery", "BatteryCurrentCapacity");
  ASSERT_FALSE(both);
  EXPECT_NE(lockdown_error_text(both.error()), nullptr);
  auto bad = c->set_value("", "DeviceName", plist::make_string("x"));
  ASSERT_FALSE(bad);  // only a decodable reply counts as done
  EXPECT_TRUE(c->set_value("", "DeviceName", plist::make_string("y")));
}

TEST(Lockdown, BrokenRepliesGiveClearErrors) {
  struct Case {
    const char* name;
    std::function<void(net::FdStream&)> reply;
    const char* error;
    ErrorKind kind;
  };
  std::vector<Case> cases = {
      {"closed before a reply", [](net::FdStream& s) { s.shutdown_write(); }, "lockdown: device closed the connection",
       ErrorKind::kEndOfStream},
      {"cut inside a message",
       [](net::FdStream& s) {
         MUST(s.write(Bytes{0, 0, 0, 50, '<', '?'}));
         s.shutdown_write();
       },
       "lockdown: read reply", ErrorKind::kUnexpectedEnd},
      {"over the length limit", [](net::FdStream& s) { MUST(s.write(Bytes{0x7f, 0, 0, 0})); }, "lockdown: read reply",
       ErrorKind::kGeneric},
      {"not a plist", [](net::FdStream& s) { write_frame(s, as_bytes("garbage!")); }, "lockdown: decode reply",
       ErrorKind::kGeneric},
      {"port of the wrong type", [](net::FdStream& s) { write_reply(s, dict({{"Port", plist::make_string("1")}})); },
       "lockdown: decode reply", ErrorKind::kGeneric},
      {"port out of range", [](net::FdStream& s) { write_reply(s, dict({{"Port", plist::make_uint(70000)}})); },
       "port 70000 out of range", ErrorKind::kGeneric},
  };
  for (const Case& c : cases) {
    ScriptedPeer device([&](net::FdStream& s) {
      (void)read_request(s);  // the whole request first; the reply is the case
      c.reply(s);
    });
    auto client = client_of(device);
    auto r = client->start_service("com.apple.afc");
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().text().find(c.error), std::string::npos) << c.name << ": " << r.error().text();
    if (c.kind != ErrorKind::kGeneric) {
      EXPECT_TRUE(r.error().has_kind(c.kind)) << c.name;
    }
    EXPECT_TRUE(r.error().text().starts_with("lockdown: start service \"com.apple.afc\": ")) << r.error().text();
    if (c.kind == ErrorKind::kEndOfStream) {
      ASSERT_NE(r.error().cause(), nullptr);
      EXPECT_EQ(r.error().cause()->cause(), nullptr) << "only the start-service context around it";
    }
  }
}

TEST(Lockdown, PortZeroAndSilentDevice) {
  ScriptedPeer device([](net::FdStream& s) {
    (void)read_request(s);  // the whole request first; the reply is the case
    write_reply(s, dict({{"Port", plist::make_uint(0)}, {"Service", plist::make_string("x")}}));
    (void)read_request(s);  // and never answers
    std::uint8_t b[1];
    (void)s.read(b);  // until the client closes
  });
  auto c = client_of(device);
  auto started = MUST(c->start_service("x"));
  EXPECT_EQ(started.port, 0);
  c->set_deadline(Clock::now() + 50ms);
  auto start = Clock::now();
  auto r = c->get_value("", "ProductVersion");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
  EXPECT_LT(Clock::now() - start, 2s);
  device.far().shutdown();
}

TEST(Lockdown, CancellationClosesTheConnection) {
  ScriptedPeer device([](net::FdStream& s) {
    (void)read_request(s);  // read, never answered
    std::uint8_t b[1];
    (void)s.read(b);  // waits for the close
  });
  auto c = client_of(device);
  std::stop_source stop;
  c->bind(Context(stop.get_token(), Clock::time_point::max()));
  std::thread canceller([&] {
    std::this_thread::sleep_for(30ms);
    stop.request_stop();
  });
  auto start = Clock::now();
  EXPECT_FALSE(c->get_value("", "ProductVersion"));
  EXPECT_LT(Clock::now() - start, 2s);
  canceller.join();
}

// Against the simulated device: every operation and the device's refusals.
TEST(LockdownSim, SessionValuesAndServices) {
  SimFixture f;
  f.sim().device(kSimUdid)->services().add("test.echo", {.tls = true, .factory = nullptr});
  auto mux = f.mux();
  auto c = MUST(LockdownClient::connect(*mux, 1));
  // Before a session the device refuses to start services.
  auto early = c->start_service("test.echo");
  ASSERT_FALSE(early);
  EXPECT_EQ(*lockdown_error_text(early.error()), "SessionInactive");

  ASSERT_TRUE(c->start_session(f.record(kSimUdid)));
  EXPECT_TRUE(c->conn().tls_enabled());
  EXPECT_FALSE(c->session_id().empty());
  std::string version;
  ASSERT_TRUE(c->get_value("", "ProductVersion", version));
  EXPECT_EQ(version, "16.5");
  auto all = MUST(c->get_all_values());
  EXPECT_NE(all.find("DeviceName"), nullptr);
  ASSERT_TRUE(c->set_value("", "DeviceName", plist::make_string("Renamed")));
  std::string name;
  ASSERT_TRUE(c->get_value("", "DeviceName", name));
  EXPECT_EQ(name, "Renamed");
  auto missing = c->get_value("com.apple.nothing", "X");
  ASSERT_FALSE(missing);
  EXPECT_EQ(*lockdown_error_text(missing.error()), "MissingValue");

  auto s = MUST(c->start_service("test.echo"));
  EXPECT_EQ(s.service, "test.echo");
  EXPECT_NE(s.port, 0);
  EXPECT_TRUE(s.tls);
  auto unknown = c->start_service("com.example.none");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(*lockdown_error_text(unknown.error()), "InvalidService");
  c->close();
}

TEST(LockdownSim, DeviceRefusesSessions) {
  devsim::Scenario sc;
  devsim::SimDeviceConfig locked;
  locked.udid = "LOCKED-1";
  locked.device_id = 5;
  locked.password_protected = true;
  sc.devices.push_back(locked);
  SimFixture f(sc);
  auto mux = f.mux();
  auto c = MUST(LockdownClient::connect(*mux, 5));
  auto e = c->start_session(f.record("LOCKED-1"));
  ASSERT_FALSE(e);
  EXPECT_EQ(*lockdown_error_text(e.error()), "PasswordProtected");

  PairRecord stranger = f.record("LOCKED-1");
  stranger.host_id = "SOMEONE-ELSE";
  auto mux2 = f.mux();
  auto c2 = MUST(LockdownClient::connect(*mux2, 5));
  auto e2 = c2->start_session(stranger);
  ASSERT_FALSE(e2);
  EXPECT_EQ(*lockdown_error_text(e2.error()), "InvalidHostID");
  EXPECT_TRUE(c2->session_id().empty());
}

TEST(LockdownSim, WrongDeviceCertificateFailsTheSession) {
  devsim::Scenario sc = devsim::default_scenario();
  devsim::SimDeviceConfig other;
  other.udid = "OTHER-1";
  other.device_id = 9;
  sc.devices.push_back(other);
  SimFixture f(sc);
  PairRecord r = f.record(kSimUdid);
  r.device_certificate = f.record("OTHER-1").device_certificate;
  auto mux = f.mux();
  auto c = MUST(LockdownClient::connect(*mux, 1));
  auto e = c->start_session(r);
  ASSERT_FALSE(e);
  EXPECT_NE(e.error().text().find("lockdown: switch session to tls"), std::string::npos) << e.error().text();
  EXPECT_NE(e.error().text().find("device certificate rejected"), std::string::npos);
  EXPECT_FALSE(c->session_id().empty());  // stored before the switch
}

}  // namespace
}  // namespace tobrin::device
