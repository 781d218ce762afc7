// The syslog relay, crash-report mover, developer-mode, location and profile
// clients against their simulated services.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <clocale>
#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <thread>

#include "base/net.h"
#include "device/errors.h"
#include "device/services/crash_report_mover.h"
#include "device/services/dev_mode.h"
#include "device/services/location_simulation.h"
#include "device/services/location_simulation_words.h"
#include "device/services/open_service.h"
#include "device/services/plist_exchange.h"
#include "device/services/profile_service.h"
#include "device/services/profile_service_words.h"
#include "device/services/syslog_relay.h"
#include "plist/plist.h"
#include "testing/devsim/apps/app_services.h"
#include "testing/devsim/apps/pair_device.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::services {
namespace {

using devsim::apps::PairDevice;
using devsim::services::FaultMode;
using devsim::services::frame;
using devsim::services::frame_raw;

Bytes b(std::string_view s) { return Bytes(s.begin(), s.end()); }

// --- system log relay -------------------------------------------------------

struct SyslogCase {
  std::vector<std::string> chunks;
  std::vector<std::string> lines;
};

TEST(SyslogRelayTest, LinesAreCutAtNulAndTrimmedAtTheEndOnly) {
  std::string long_line(70000, 'x');
  const SyslogCase cases[] = {
      {{std::string("abc\r\n\0", 6)}, {"abc"}},
      {{std::string("  a  \0", 6)}, {"  a"}},
      {{std::string("one\0\0", 5)}, {"one", ""}},
      {{std::string("\ttab \t\0", 7)}, {"\ttab \t"}},
      {{std::string("sp", 2), std::string("lit\0last", 8)}, {"split"}},  // fragment "last" never returned
      {{long_line.substr(0, 40000), long_line.substr(40000) + std::string("\0", 1)}, {long_line}},
  };
  for (const auto& c : cases) {
    devsim::apps::SyslogSim sim;
    for (const auto& ch : c.chunks) sim.chunks.push_back(b(ch));
    sim.hold_open = false;
    PairDevice dev([&](Stream& s) { devsim::apps::serve_syslog(s, sim); });
    auto r = SyslogRelayReader::open(Context(), &dev.device);
    ASSERT_TRUE(r) << r.error().text();
    for (const auto& want : c.lines) {
      auto line = (*r)->next();
      ASSERT_TRUE(line) << line.error().text();
      EXPECT_EQ(*line, want);
    }
    auto end = (*r)->next();
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().is_end_of_stream()) << end.error().text();
    EXPECT_EQ(dev.dialled(), std::vector<std::string>{"com.apple.syslog_relay"});
  }
}

// Random streams cut into random pieces give the lines of a plain split.
TEST(SyslogRelayTest, RandomStreamsMatchAPlainSplit) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::string stream;
    std::size_t n = rng() % 5000;
    const char alphabet[] = {'a', ' ', '\r', '\n', '\0', '\t', 'z'};
    for (std::size_t i = 0; i < n; ++i) stream += alphabet[rng() % sizeof alphabet];
    std::vector<std::string> want;
    for (std::size_t start = 0, nul; (nul = stream.find('\0', start)) != std::string::npos; start = nul + 1) {
      std::string line = stream.substr(start, nul - start);
      while (!line.empty() && std::string_view("\r\n ").find(line.back()) != std::string_view::npos) line.pop_back();
      want.push_back(line);
    }
    devsim::apps::SyslogSim sim;
    for (std::size_t i = 0; i < stream.size();) {
      std::size_t k = 1 + rng() % 700;
      sim.chunks.push_back(b(stream.substr(i, k)));
      i += k;
    }
    sim.hold_open = false;
    PairDevice dev([&](Stream& s) { devsim::apps::serve_syslog(s, sim); });
    auto r = MUST(SyslogRelayReader::open(Context(), &dev.device));
    std::vector<std::string> got;
    for (auto line = r->next(); line; line = r->next()) got.push_back(*line);
    EXPECT_EQ(got, want) << "seed " << seed;
  }
}

TEST(SyslogRelayTest, OpenWithoutDeviceOrDialerFails) {
  auto none = SyslogRelayReader::open(Context(), nullptr);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(kNoDevice));
  Device bare;
  auto nodial = SyslogRelayReader::open(Context(), &bare);
  ASSERT_FALSE(nodial);
  EXPECT_TRUE(nodial.error().is(kErrNoDialer));
  EXPECT_NE(nodial.error().text().find("syslog relay: open service com.apple.syslog_relay"), std::string::npos);
}

TEST(SyslogRelayTest, QueueEndsSilentlyAtEndOfStream) {
  devsim::apps::SyslogSim sim;
  sim.chunks = {b(std::string("a\0b\0", 4))};
  sim.hold_open = false;
  PairDevice dev([&](Stream& s) { devsim::apps::serve_syslog(s, sim); });
  auto r = MUST(SyslogRelayReader::open(Context(), &dev.device));
  auto q = r->lines(Context());
  std::vector<std::string> got;
  while (auto l = q.lines->pop()) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(q.errors->pop());  // closed and empty
}

// Gives its bytes, then fails as a broken connection does.
class BreakingStream final : public Stream {
 public:
  explicit BreakingStream(Bytes data) : data_(std::move(data)) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (done_) return fail("read: Connection reset by peer", ErrorKind::kIo);
    done_ = true;
    std::size_t n = std::min(buf.size(), data_.size());
    std::copy_n(data_.begin(), n, buf.begin());
    return n;
  }
  Result<void> write(ByteView) override { return {}; }
  void close() override {}
  void set_read_deadline(Clock::time_point) override {}
  void set_write_deadline(Clock::time_point) override {}

 private:
  Bytes data_;
  bool done_ = false;
};

TEST(SyslogRelayTest, QueueReportsOneErrorWhenTheConnectionFails) {
  SyslogRelayReader r(std::make_unique<BreakingStream>(b(std::string("x\0y\0frag", 8))));
  auto q = r.lines(Context());
  std::vector<std::string> got;
  while (auto l = q.lines->pop()) got.push_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"x", "y"}));
  auto e = q.errors->pop();
  ASSERT_TRUE(e);
  EXPECT_NE(e->text().find("Connection reset by peer"), std::string::npos);
  EXPECT_FALSE(q.errors->pop());
}

TEST(SyslogRelayTest, CancellingWithAFullQueueEndsWithoutError) {
  auto [near, far] = MUST(net::socket_pair());
  SyslogRelayReader r(std::move(near));
  std::stop_source stop;
  auto q = r.lines(Context(stop.get_token(), Clock::time_point::max()));
  std::string many;
  for (int i = 0; i < 70; ++i) many += "l" + std::to_string(i) + std::string("\0", 1);
  MUST(far->write(b(many)));
  // Time for the task to fill the queue and take the 65th line in hand.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  stop.request_stop();
  std::size_t n = 0;
  while (q.lines->pop()) ++n;
  // The 65th line was in hand: it may slip in when a pop makes room at the
  // moment of the cancellation; nothing after it does.
  EXPECT_GE(n, 64u);
  EXPECT_LE(n, 65u);
  EXPECT_FALSE(q.errors->pop());
  far->close();
}

// --- crash-report mover -----------------------------------------------------

TEST(CrashReportMoverTest, AnswersDecideTheResult) {
  struct Case {
    std::vector<std::string> pieces;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {{"ping"}, true, ""},
      {{"pi", "ng"}, true, ""},
      {{"pin"}, false, "crash-report mover: read answer"},
      {{"PING"}, false, "crash-report mover: unexpected answer 50494e47"},
  };
  for (const auto& c : cases) {
    devsim::apps::MoverSim sim;
    sim.pieces.clear();
    for (const auto& p : c.pieces) sim.pieces.push_back(b(p));
    PairDevice dev([&](Stream& s) { devsim::apps::serve_mover(s, sim); });
    auto r = trigger_crash_report_mover(Context(), &dev.device);
    EXPECT_EQ(r.has_value(), c.ok) << c.pieces[0];
    if (!c.ok) {
      EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
    }
    EXPECT_EQ(dev.dialled(), std::vector<std::string>{"com.apple.crashreportmover"});
  }
}

TEST(CrashReportMoverTest, SilentMoverEndsAtTheContextsDeadline) {
  devsim::apps::MoverSim sim;
  sim.answer = false;
  PairDevice dev([&](Stream& s) { devsim::apps::serve_mover(s, sim); });
  auto start = Clock::now();
  auto r = trigger_crash_report_mover(Context().with_timeout(std::chrono::milliseconds(150)), &dev.device);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

// --- developer mode ---------------------------------------------------------

TEST(DevModeTest, RepliesAreJudgedErrorFirstThenSuccessKey) {
  using plist::Dictionary;
  auto reply = [](std::initializer_list<std::pair<std::string_view, plist::Value>> e) { return frame(dict(e)); };
  struct Case {
    Bytes reply;
    bool ok;
    std::string text;
  };
  const Case cases[] = {
      {reply({{"success", plist::make_bool(true)}}), true, ""},
      {reply({{"success", plist::make_bool(false)}}), true, ""},
      {reply({{"success", plist::make_bool(true)}, {"Error", plist::make_string("Device is passcode protected")}}),
       false, "reveal developer mode: Device is passcode protected"},
      {reply({{"Error", plist::make_string("")}, {"success", plist::make_int(1)}}), true, ""},
      {reply({{"Error", plist::make_int(5)}}), false, "unexpected reply {Error: 5}"},
      {reply({}), false, "unexpected reply {}"},
      {frame_raw(b("not a plist")), false, "reveal developer mode: decode reply"},
  };
  for (const auto& c : cases) {
    devsim::apps::DevModeSim sim;
    sim.control.script({c.reply});
    PairDevice dev([&](Stream& s) { devsim::apps::serve_dev_mode(s, sim); });
    auto client = MUST(DevModeClient::open(Context(), &dev.device));
    auto r = client->reveal_dev_mode(Context().with_timeout(std::chrono::seconds(10)));
    client->close();
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().text());
    if (!c.ok) {
      EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
    }
    auto reqs = sim.control.requests();
    ASSERT_EQ(reqs.size(), 1u);
    const auto* action = reqs[0].find("action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->as<plist::Integer>().as_signed(), 0);
  }
  EXPECT_TRUE(DevModeClient::open(Context(), nullptr).error().is(kNoDevice));
}

// --- location simulation ----------------------------------------------------

TEST(LocationSimulationTest, MessageBytesAreFixedPointTexts) {
  Bytes want = {0, 0, 0, 0, 0, 0, 0, 9};
  append(want, as_bytes("48.858400"));
  append(want, ByteView(Bytes{0, 0, 0, 8}));
  append(want, as_bytes("2.294500"));
  EXPECT_EQ(encode_location_command(48.8584, 2.2945), want);

  auto texts = [](double lat, double lon) {
    Bytes m = encode_location_command(lat, lon);
    std::size_t n = load_be(m.data() + 4, 4);
    std::size_t k = load_be(m.data() + 8 + n, 4);
    EXPECT_EQ(m.size(), 12 + n + k);
    return std::pair(std::string(m.begin() + 8, m.begin() + 8 + n), std::string(m.begin() + 12 + n, m.end()));
  };
  using Texts = std::pair<std::string, std::string>;
  EXPECT_EQ(texts(-33.8688, -122.0306563), Texts("-33.868800", "-122.030656"));
  EXPECT_EQ(texts(0, -0.0000004), Texts("0.000000", "-0.000000"));
  // The locale's decimal comma does not reach the wire.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
    EXPECT_EQ(texts(1.5, 2.25).first, "1.500000");
  }
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(LocationSimulationTest, PositionsReachTheServiceAndBadOnesAreRefused) {
  devsim::apps::LocationSim sim;
  PairDevice dev([&](Stream& s) { devsim::apps::serve_location(s, sim); });
  auto c = MUST(LocationSimulationClient::open(Context(), &dev.device));
  ASSERT_TRUE(c->set(48.8584, 2.2945));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [lat, lon] : {std::pair{nan, 0.0}, {0.0, nan}, {inf, 0.0}, {0.0, -inf}, {90.0001, 0.0}, {0.0, -180.5}}) {
    auto r = c->set(lat, lon);
    ASSERT_FALSE(r) << lat << "," << lon;
    EXPECT_TRUE(r.error().is(kBadCoordinate));
    EXPECT_NE(r.error().text().find("invalid coordinates"), std::string::npos);
  }
  ASSERT_TRUE(c->set(-90, 180));
  c->close();
  auto received = sim.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].latitude, "48.858400");
  EXPECT_EQ(received[0].longitude, "2.294500");
  EXPECT_EQ(received[1].latitude, "-90.000000");
  EXPECT_EQ(received[1].longitude, "180.000000");
}

TEST(LocationSimulationTest, TheStopIsTheCommandWordOneAlone) {
  auto [host, device] = MUST(net::socket_pair());
  LocationSimulationClient client(std::move(host));
  ASSERT_TRUE(client.stop());
  client.close();
  Bytes got(8);
  std::size_t n = 0;
  while (n < got.size()) {
    auto r = device->read(std::span(got).subspan(n));
    if (!r || *r == 0) break;
    n += *r;
  }
  got.resize(n);
  EXPECT_EQ(got, (Bytes{0x00, 0x00, 0x00, 0x01}));

  // The simulated service takes it as the stop after a position.
  devsim::apps::LocationSim sim;
  PairDevice dev([&](Stream& s) { devsim::apps::serve_location(s, sim); });
  auto c = MUST(LocationSimulationClient::open(Context(), &dev.device));
  ASSERT_TRUE(c->set(1, 2));
  ASSERT_TRUE(c->stop());
  c->close();
  auto received = sim.wait_for(2);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].command, location_simulation::kCommandStop);
}

// --- configuration profiles -------------------------------------------------

namespace pw = profile_service;

class ProfileTest : public ::testing::Test {
 protected:
  devsim::apps::ProfileSim& sim = state.profiles;
  devsim::apps::AppServicesSim state;
  PairDevice dev{[this](Stream& s) { devsim::apps::serve_profiles(s, sim); }};
  Context ctx = Context().with_timeout(std::chrono::seconds(10));
  std::unique_ptr<ProfileServiceClient> client;
  void SetUp() override {
    auto c = ProfileServiceClient::open(ctx, &dev.device);
    ASSERT_TRUE(c);
    client = std::move(*c);
  }
  void TearDown() override { client->close(); }
};

Bytes profile_file(const std::string& id, const std::string& name) {
  return MUST(plist::encode_plist(dict({{pw::kPayloadIdentifier, plist::make_string(id)},
                                        {pw::kPayloadDisplayName, plist::make_string(name)},
                                        {pw::kPayloadUUID, plist::make_string("U-" + id)},
                                        {pw::kPayloadVersion, plist::make_int(3)}}),
                                  plist::Encoding::kXml));
}

TEST_F(ProfileTest, ListInstallRemove) {
  auto list = client->list(ctx);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Identifier, "com.example.wifi");
  EXPECT_EQ((*list)[0].PayloadDisplayName, "Office Wi-Fi");
  EXPECT_EQ((*list)[0].Description, "Settings of Office Wi-Fi");
  EXPECT_TRUE((*list)[0].IsActive);
  EXPECT_EQ((*list)[0].PayloadVersion, 1u);

  ASSERT_TRUE(client->install(ctx, profile_file("com.example.mail", "Mail")));
  list = client->list(ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ(list->back().PayloadUUID, "U-com.example.mail");
  EXPECT_EQ(list->back().PayloadVersion, 3u);

  ASSERT_TRUE(client->remove(ctx, "com.example.wifi"));
  auto again = client->remove(ctx, "com.example.wifi");
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().text().find("profile removal failed for com.example.wifi"), std::string::npos);
  EXPECT_EQ(client->list(ctx)->size(), 2u);

  auto bad = client->install(ctx, b("not a profile"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text().find("install refused"), std::string::npos);
  auto empty = client->install(ctx, {});
  EXPECT_TRUE(empty.error().is(kEmptyProfile));
}

// What a property list decoder of its own (Python's plistlib) reads in `bytes`, as sorted JSON.
nlohmann::json plistlib_reads(const Bytes& bytes) {
  test_util::TempDir dir;
  const std::string path = dir.file("id.plist");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
  auto out = test_util::run_program({"/usr/bin/python3", "-c",
                                     "import json, plistlib, sys; print(json.dumps(plistlib.load(open(sys.argv[1], 'rb'))))",
                                     path});
  EXPECT_EQ(out.exit_code, 0);
  return nlohmann::json::parse(out.out, nullptr, false);
}

TEST_F(ProfileTest, RemovalNamesTheProfileByAPropertyListOfItsMetadata) {
  ASSERT_TRUE(client->remove(ctx, "com.example.vpn")) << "the device took the identifier";
  auto requests = sim.control.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(string_at(requests[0], pw::kRequestType), pw::kGetProfileList) << "the metadata is read first";
  EXPECT_EQ(string_at(requests[1], pw::kRequestType), pw::kRemoveProfile);
  const plist::Value* id = requests[1].find(pw::kProfileIdentifier);
  ASSERT_TRUE(id && id->get_if<plist::Data>()) << "data, not a text";
  EXPECT_EQ(plistlib_reads(id->get_if<plist::Data>()->value),
            (nlohmann::json{{"PayloadType", "Configuration"},
                            {"PayloadIdentifier", "com.example.vpn"},
                            {"PayloadUUID", "0F3D5E21-77A4-4B8B-A1C2-5D6E7F809A12"},
                            {"PayloadVersion", 1}}));
  ASSERT_EQ(client->list(ctx)->size(), 1u);

  // A metadata entry without its own identifier: the listed one stands in.
  sim.control.script({frame(dict({{pw::kOrderedIdentifiers, string_array({"com.example.wifi"})},
                                  {pw::kProfileMetadata,
                                   dict({{"com.example.wifi",
                                          dict({{pw::kPayloadUUID, plist::make_string("6A1E7F2C-1B0D-4C57-9E55-0E3A2B6C9D11")},
                                                {pw::kPayloadVersion, plist::make_int(1)}})}})}}))});
  EXPECT_TRUE(client->remove(ctx, "com.example.wifi"));
  EXPECT_TRUE(client->list(ctx)->empty());
}

TEST_F(ProfileTest, RefusalsCarryTheDevicesReason) {
  {
    std::lock_guard lock(sim.mu);
    sim.removal_refused.push_back("com.example.wifi");
  }
  struct Case {
    const char* name;
    std::function<Result<void>()> call;
    const char* text;      // in the error's text
    bool refusal_detail;  // the device's description travels as a ProfileRefusal
  };
  const Case cases[] = {
      {"install of a file that is no profile", [&] { return client->install(ctx, b("not a profile")); },
       "install refused: The profile could not be installed: it is not a valid configuration profile. "
       "(MCInstallationErrorDomain 4001)",
       true},
      {"removal the device refuses", [&] { return client->remove(ctx, "com.example.wifi"); },
       "profile removal failed for com.example.wifi: The profile could not be removed. (MCProfileErrorDomain 1003)",
       false},
      {"removal of a profile the device does not list", [&] { return client->remove(ctx, "com.example.none"); },
       "profile removal failed for com.example.none: the device does not list it", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.call();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.text), std::string::npos) << r.error().text();
    EXPECT_EQ(r.error().text().find("items]"), std::string::npos) << "no summary of the reply instead";
    const auto* refusal = r.error().find<ProfileRefusal>();
    ASSERT_EQ(refusal != nullptr, c.refusal_detail);
    if (refusal) {
      EXPECT_EQ(refusal->description, "The profile could not be installed: it is not a valid configuration profile.");
    }
  }
  EXPECT_EQ(client->list(ctx)->size(), 2u) << "nothing was removed";
}

TEST_F(ProfileTest, ListRepliesOfEveryShape) {
  auto reply = [](std::initializer_list<std::pair<std::string_view, plist::Value>> e) { return frame(dict(e)); };
  plist::Array ids;
  ids.items = {plist::make_string("a"), plist::make_int(7), plist::make_string("b")};
  sim.control.script({reply({{pw::kOrderedIdentifiers, plist::Value(ids)},
                             {pw::kProfileManifest, plist::make_string("not a table")},
                             {pw::kProfileMetadata,
                              dict({{"b", dict({{pw::kPayloadVersion, plist::make_int(-1)},
                                                {pw::kPayloadDisplayName, plist::make_int(3)}})}})}})});
  sim.control.script({reply({{pw::kStatus, plist::make_string("Acknowledged")}})});
  sim.control.script({reply({{pw::kOrderedIdentifiers, plist::make_string("x")}})});
  auto list = client->list(ctx);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);  // the integer item is skipped
  EXPECT_EQ((*list)[0], ProfileInfo{.Identifier = "a"});
  EXPECT_EQ((*list)[1].PayloadVersion, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ((*list)[1].PayloadDisplayName, "");
  auto missing = client->list(ctx);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("without identifiers"), std::string::npos);
  auto wrong = client->list(ctx);
  ASSERT_FALSE(wrong);
  EXPECT_NE(wrong.error().text().find("identifier list is a string"), std::string::npos);
}

TEST_F(ProfileTest, StalledServiceEndsAtTheDeadline) {
  sim.control.faults.set(FaultMode::kStall);
  auto r = client->list(Context().with_timeout(std::chrono::milliseconds(100)));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
}

TEST(ProfileStatusTest, OnlyTheSuccessWordCounts) {
  EXPECT_TRUE(profile_status_ok(dict({{"Status", plist::make_string("Acknowledged")}}).as<plist::Dictionary>()));
  EXPECT_FALSE(profile_status_ok(dict({{"Status", plist::make_string("Error")}}).as<plist::Dictionary>()));
  EXPECT_FALSE(profile_status_ok(dict({{"Status", plist::make_int(0)}}).as<plist::Dictionary>()));
  EXPECT_FALSE(profile_status_ok(plist::Dictionary{}));
}

}  // namespace
}  // namespace tobrin::device::services
