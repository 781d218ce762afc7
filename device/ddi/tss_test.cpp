// Build manifest, identity choice, the signing request and the
// signing-server exchange against a local TLS server with a CA made here.
#include "device/ddi/tss.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "http/testing/https_test_support.h"
#include "plist/plist.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::device::ddi {
namespace {

namespace fs = std::filesystem;
using test_util::TempDir;

// ---- hexadecimal ids

TEST(HexIdTest, Table) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"0x0C", 12},          {"0X0c", 12},           {"0c", 12},          {"C", 12},
      {"0x8103", 33027},     {"", 0},                {"0xZZ", 0},         {" 0x5", 0},
      {"0x80000000", 2147483647}, {"80000000", 2147483647}, {"-0x80000001", -2147483648LL},
      {"-0x1", -1},          {"+0x5", 5},            {"0x10x2", 18},      {"0x", 0},
      {"-", 0},              {"0x7fffffff", 2147483647}, {"0xffffffffffffffffff", 2147483647},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_hex_id(c.text), c.value) << "\"" << c.text << "\"";
}

// ---- identity choice on a small two-identity manifest

const char* kManifestXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>BuildIdentities</key><array>
 <dict><key>ApBoardID</key><string>0x0C</string><key>ApChipID</key><string>0x8110</string>
  <key>Manifest</key><dict>
   <key>LoadableTrustCache</key><dict><key>Digest</key><data>AQID</data>
     <key>Info</key><dict><key>Path</key><string>Firmware/Image.dmg.trustcache</string></dict></dict>
   <key>PersonalizedDMG</key><dict><key>Digest</key><data>BAUG</data>
     <key>Info</key><dict><key>Path</key><string>Image.dmg</string></dict></dict>
   <key>Other</key><dict/>
  </dict></dict>
 <dict><key>ApBoardID</key><string>0x0C</string><key>ApChipID</key><string>0x8120</string>
  <key>Manifest</key><dict/></dict>
 <dict><key>ApBoardID</key><string>0x0c</string><key>ApChipID</key><string>0x8110</string>
  <key>Manifest</key><dict/></dict>
</array><key>ProductVersion</key><string>17.0</string></dict></plist>)";

fs::path write(const TempDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir.file(name);
  std::ofstream(p, std::ios::binary) << body;
  return p;
}

PersonalizationIdentifiers device_ids(std::uint64_t board, std::uint64_t chip) {
  PersonalizationIdentifiers ids;
  ids.board_id = board;
  ids.chip_id = chip;
  ids.has_board_id = ids.has_chip_id = true;
  return ids;
}

TEST(BuildManifestTest, ChoosesTheFirstFittingIdentity) {
  TempDir dir;
  auto m = read_build_manifest(write(dir, "BuildManifest.plist", kManifestXml));
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->build_identities.size(), 3u);
  auto first = m->identity_for(device_ids(0x0C, 0x8110));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->manifest.personalized_dmg.digest, (Bytes{4, 5, 6}));
  EXPECT_EQ(first->manifest.loadable_trust_cache.info.path, "Firmware/Image.dmg.trustcache");
  auto second = m->identity_for(device_ids(0x0C, 0x8120));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->chip_id, "0x8120");
  EXPECT_TRUE(second->manifest.personalized_dmg.digest.empty());

  auto none = m->identity_for(device_ids(0x0C, 0x8130));
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().text().find("board id 12 and chip id 33072"), std::string::npos) << none.error().text();
}

TEST(BuildManifestTest, MissingDeviceIdsMatchNothing) {
  TempDir dir;
  // An identity whose ids are no numbers reads as 0 and 0.
  auto m = read_build_manifest(write(dir, "m.plist", R"(<plist version="1.0"><dict><key>BuildIdentities</key><array>
    <dict><key>ApBoardID</key><string>junk</string><key>ApChipID</key><string></string></dict></array></dict></plist>)"));
  ASSERT_TRUE(m);
  PersonalizationIdentifiers missing;  // the device reported neither id
  EXPECT_FALSE(m->identity_for(missing));
  EXPECT_TRUE(m->identity_for(device_ids(0, 0)));  // a device that did report 0 and 0
}

TEST(BuildManifestTest, BinaryFormReadsLikeXmlAndFailuresAreClear) {
  TempDir dir;
  auto xml = read_build_manifest(write(dir, "x.plist", kManifestXml)).value();
  auto value = plist::decode_plist(ByteView(reinterpret_cast<const std::uint8_t*>(kManifestXml), std::strlen(kManifestXml)));
  ASSERT_TRUE(value);
  Bytes bin = plist::encode_plist(*value, plist::Encoding::kBinary).value();
  auto binary = read_build_manifest(write(dir, "b.plist", std::string(bin.begin(), bin.end())));
  ASSERT_TRUE(binary) << binary.error().text();
  ASSERT_EQ(binary->build_identities.size(), xml.build_identities.size());
  EXPECT_EQ(binary->build_identities[0].manifest.loadable_trust_cache.digest,
            xml.build_identities[0].manifest.loadable_trust_cache.digest);

  auto missing = read_build_manifest(dir.file("nothing.plist"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find(dir.file("nothing.plist")), std::string::npos);
  EXPECT_FALSE(read_build_manifest(write(dir, "bad.plist", "<plist><dict><key>")));
  auto empty = read_build_manifest(write(dir, "e.plist", "<plist version=\"1.0\"><dict/></plist>"));
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->identity_for(device_ids(1, 1)));
}

// ---- the signing request

TEST(TssRequestTest, FifteenRowsPlusDeviceEntriesCheckedByPlistlib) {
  BuildIdentity identity;
  identity.manifest.loadable_trust_cache.digest = {};
  identity.manifest.personalized_dmg.digest = {9, 8, 7};
  PersonalizationIdentifiers ids = device_ids(0x0C, 0x8110);
  ids.auxiliary_id = 1;
  ids.extra_entries.add("Ap,ProductType", plist::make_string("iPhone14,2"));
  ids.extra_entries.add("ApSecurityMode", plist::make_bool(false));  // replaces a fixed row
  Bytes body = build_tss_request(identity, ids, Bytes{1, 2}, 0x1122334455667788ULL).value();
  TempDir dir;
  fs::path req = write(dir, "req.plist", std::string(body.begin(), body.end()));
  // An independent reader: Python's plistlib.
  std::string cmd = "/usr/bin/python3 -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                    "print(len(d), d['ApECID'], d['ApNonce'].hex(), d['ApBoardID'], d['ApChipID'], "
                    "d['ApSecurityDomain'], d['ApSecurityMode'], d['Ap,ProductType'], d['@HostPlatformInfo'], "
                    "d['SepNonce'].hex(), d['UID_MODE'], d['LoadableTrustCache']['Digest'].hex() or '-', "
                    "d['PersonalizedDMG']['Name'], d['PersonalizedDMG']['Digest'].hex(), "
                    "d['PersonalizedDMG']['Trusted'])\" " + req.string();
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char out[1024] = {};
  std::size_t n = std::fread(out, 1, sizeof out - 1, p);
  ASSERT_EQ(::pclose(p), 0);
  EXPECT_EQ(std::string(out, n),
            "16 1234605616436508552 0102 12 33040 1 False iPhone14,2 mac "
            "0000000000000000000000000000000000000000 False - DeveloperDiskImage 090807 True\n");
  // No indentation.
  EXPECT_EQ(std::string(body.begin(), body.end()).find("\n\t"), std::string::npos);
}

// ---- reply parsing

TEST(TssResponseTest, Table) {
  struct Case {
    std::string body;
    bool ok;
    std::int64_t status;
    std::string message;
    std::string payload;
  } cases[] = {
      {"STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=<plist/>", true, 0, "SUCCESS", "<plist/>"},
      {"MESSAGE=SUCCESS&REQUEST_STRING=<a>&</a>", true, 0, "SUCCESS", "<a>&</a>"},
      {"STATUS=94&MESSAGE=This device isn't eligible", true, 94, "This device isn't eligible", ""},
      {"STATUS=-1&MESSAGE=bad", true, -1, "bad", ""},
      {"STATUS=0&MESSAGE=hi REQUEST_STRING=x", true, 0, "hi", "x"},
      {"STATUS=0REQUEST_STRING=x", false, 0, "", ""},  // the character before the marker ends the value
      {"", true, 0, "", ""},
      {"STATUS=&MESSAGE=x", false, 0, "", ""},
      {"STATUS=abc", false, 0, "", ""},
      {"STATUS=+-1", false, 0, "", ""},
      {"STATUS=99999999999999999999", false, 0, "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_tss_response(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.body;
    if (!c.ok) continue;
    EXPECT_EQ(r->status, c.status) << c.body;
    EXPECT_EQ(r->message, c.message) << c.body;
    EXPECT_EQ(r->payload, c.payload) << c.body;
  }
}

TEST(TssErrorTest, Classification) {
  Error eof = Error::wrap("signing server: send request", Error("closed", ErrorKind::kEndOfStream));
  EXPECT_TRUE(is_transient_tss_error(eof));
  EXPECT_TRUE(is_transient_tss_error(Error("x", ErrorKind::kTimeout)));
  EXPECT_TRUE(is_transient_tss_error(Error("signing server: unexpected status 503")));
  EXPECT_TRUE(is_transient_tss_error(Error("Connection Reset by peer")));
  EXPECT_TRUE(is_transient_tss_error(Error("recv").with_detail(http::TransportError{56, true})));
  EXPECT_FALSE(is_transient_tss_error(Error("signing server: unexpected status 500")));
  EXPECT_FALSE(is_transient_tss_error(Error(kErrMissingTicket)));
  Error cert = Error::wrap("a", Error::wrap("b", Error(http::kErrCertificate)));
  EXPECT_TRUE(is_certificate_error(cert));
  EXPECT_FALSE(is_transient_tss_error(cert));
  EXPECT_TRUE(is_certificate_error(Error("tls: x509: unknown authority")));
  EXPECT_FALSE(is_certificate_error(Error("tls: X509: unknown authority")));
}

// ---- against a local TLS server

std::string ticket_reply(const Bytes& ticket) {
  plist::Dictionary d;
  d.add(std::string(tss::kTicketKey), plist::make_data(ticket));
  Bytes xml = plist::encode_plist(plist::Value(std::move(d)), plist::Encoding::kXml).value();
  return "STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=" + std::string(xml.begin(), xml.end());
}

class TssServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Post("/TSS/controller", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      bodies.push_back(req.body);
      content_types.push_back(req.get_header_value("Content-Type"));
      std::size_t i = bodies.size() - 1;
      if (i < script.size()) {
        res.status = script[i].first;
        res.set_content(script[i].second, "text/plain");
        return;
      }
      res.set_content(ticket_reply(Bytes{0xaa, 0xbb, 0xcc}), "text/plain");
    });
    server.start();
    client.url = server.base("https") + "/TSS/controller?action=2";
    client.http = std::make_shared<http::Client>(http::ClientOptions{.ca_file = pki.ca_file.string()});
    client.second_options.ca_file = pki.ca_file.string();
    client.wait = [this](int attempt) {
      std::lock_guard lock(mu);
      waits.push_back(attempt);
    };
  }
  Result<Bytes> ask() {
    BuildIdentity identity;
    return client.request_personalization_ticket(identity, device_ids(0x0C, 0x8110), Bytes(32, 1), 42);
  }

  TempDir dir;
  http::testing::TestPki pki{dir.path()};
  http::testing::HttpsServer server{pki.server_cert.c_str(), pki.server_key.c_str()};
  TSSClient client;
  std::mutex mu;
  std::vector<std::pair<int, std::string>> script;
  std::vector<std::string> bodies, content_types;
  std::vector<int> waits;
};

TEST_F(TssServerTest, ReturnsTheTicket) {
  auto t = ask();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, (Bytes{0xaa, 0xbb, 0xcc}));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(content_types[0], tss::kHeaderValue);
  EXPECT_NE(bodies[0].find("<key>ApECID</key><integer>42</integer>"), std::string::npos) << bodies[0];
  EXPECT_TRUE(waits.empty());
}

TEST_F(TssServerTest, RetriesTransientFailuresWithWaits) {
  script = {{503, "busy"}, {503, "busy"}};
  auto t = ask();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(bodies.size(), 3u);
  EXPECT_EQ(waits, (std::vector<int>{1, 2}));
  EXPECT_EQ(bodies[0], bodies[2]);
}

TEST_F(TssServerTest, GivesUpAfterThreeTransientFailures) {
  script = {{503, ""}, {503, ""}, {503, ""}};
  auto t = ask();
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().text().find("after 3 attempts"), std::string::npos) << t.error().text();
  EXPECT_NE(t.error().text().find("503"), std::string::npos);
  EXPECT_EQ(waits, (std::vector<int>{1, 2}));
}

TEST_F(TssServerTest, ServerRefusalsAndBadRepliesAreNotRepeated) {
  struct Case {
    std::pair<int, std::string> reply;
    const char* text;
  } cases[] = {
      {{200, "STATUS=94&MESSAGE=not eligible"}, "status 94: not eligible"},
      {{200, ""}, "decode reply payload"},
      {{500, "oops"}, "unexpected status 500"},
      {{200, "STATUS=0&MESSAGE=SUCCESS&REQUEST_STRING=<plist version=\"1.0\"><dict><key>ApImg4Ticket</key>"
             "<string>t</string></dict></plist>"},
       "no ticket"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mu);
      script = {c.reply};
      bodies.clear();
    }
    auto t = ask();
    ASSERT_FALSE(t) << c.text;
    EXPECT_NE(t.error().text().find(c.text), std::string::npos) << t.error().text();
    EXPECT_EQ(bodies.size(), 1u) << c.text;
  }
  EXPECT_TRUE(waits.empty());
}

TEST_F(TssServerTest, AnUntrustedCertificateTriesTheSecondClient) {
  // The first client knows only the system's roots: the test CA is refused
  // at once (no retry), then the second client, which trusts it, succeeds.
  client.http = std::make_shared<http::Client>(http::ClientOptions{});
  auto t = ask();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(waits.empty());

  // Neither trusts it: one error carrying both.
  client.second_options.ca_file.clear();
  auto both = ask();
  ASSERT_FALSE(both);
  EXPECT_TRUE(is_certificate_error(both.error()));
  EXPECT_NE(both.error().text().find("second client"), std::string::npos) << both.error().text();
}

TEST_F(TssServerTest, AnotherFailureComesBackWithoutASecondClient) {
  int port = server.port();
  server.stop();
  client.url = "https://127.0.0.1:" + std::to_string(port) + "/TSS/controller";
  auto t = ask();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text().find("second client"), std::string::npos) << t.error().text();
}

}  // namespace
}  // namespace tobrin::device::ddi
