// The requester and the geocoders on local HTTP(S) servers with a test CA.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>

#include "http/testing/https_test_support.h"
#include "services/tools/http/geocode.h"
#include "services/tools/http/requester.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::tools::http {
namespace {

using tobrin::http::testing::HttpsServer;
using tobrin::http::testing::TestPki;
using nlohmann::json;

// Compresses in a single call, which works because the buffer is sized from deflateBound. Adding
// 16 to the window bits selects the gzip wrapper instead of the zlib one. Equal input gives equal
// bytes, which the unmarked-reply test relies on when it compresses the same text again.
std::string gzip(std::string_view s) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, s.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
  z.avail_in = static_cast<uInt>(s.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Requester, CanonicalHeaderNames) {
  // The letters after the first of each part are lowered, so "KEY" becomes "Key". An empty part
  // between two hyphens is kept, and in "1x-y" the digit uses up the capital position, leaving the
  // x small.
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"content-type", "Content-Type"}, {"X-API-KEY", "X-Api-Key"}, {"referer", "Referer"},
           {"a--b", "A--B"}, {"", ""}, {"1x-y", "1x-Y"}}) {
    EXPECT_EQ(canonical_header_name(in), out) << in;
  }
}

TEST(Requester, BodyEncodings) {
  EXPECT_EQ(text(encode_body(std::monostate{})), "");
  // Names come out sorted although b is given first, the two values of b keep their order, and c,
  // having no values, leaves no trace.
  EXPECT_EQ(text(encode_body(FormValues{{"b", {"2", "x y"}}, {"a", {"1&"}}, {"c", {}}})), "a=1%26&b=2&b=x+y");
  EXPECT_EQ(text(encode_body(std::string("raw <text>"))), "raw <text>");
  // The length is given because the leading zero byte would otherwise end the literal.
  EXPECT_EQ(text(encode_body(Bytes{0, 1, 2})), std::string("\0\1\2", 3));
  EXPECT_EQ(text(encode_body(JsonBody{json{{"k", "<a&b>"}}})), "{\"k\":\"\\u003ca\\u0026b\\u003e\"}\n");
  // Escaping works on UTF-8 bytes, so each of the two Chinese characters becomes three escapes; a
  // space becomes a plus sign.
  EXPECT_EQ(tobrin::http::query_escape("北京 a-b_c.d~e/f"), "%E5%8C%97%E4%BA%AC+a-b_c.d~e%2Ff");
}

TEST(Requester, JsonPathLookup) {
  json v = json::parse(R"({"a":[{"b":1}],"n":null,"o":{"0":"zero"}})");
  EXPECT_EQ(lookup_json_path(v, {"a", "0", "b"}).value(), 1);
  // An empty path selects the whole value.
  EXPECT_EQ(lookup_json_path(v, {}).value(), v);
  // On an object "0" is a member name; it counts as an index on arrays alone.
  EXPECT_EQ(lookup_json_path(v, {"o", "0"}).value(), "zero");
  EXPECT_EQ(lookup_json_path(v, {"a", "+0", "b"}).value(), 1);
  struct Bad {
    std::vector<std::string> path;
    std::string fragment;
  };
  // One case for each way a step can fail: past the end, not a number, negative, below a scalar,
  // an absent member and below null. The fragments show that the message names the failing step or
  // the value it was applied to.
  for (const auto& c : std::vector<Bad>{{{"a", "1", "b"}, "index \"1\""},
                                        {{"a", "x"}, "index \"x\""},
                                        {{"a", "-1"}, "index \"-1\""},
                                        {{"a", "0", "b", "c"}, "in 1"},
                                        {{"z"}, "no member \"z\""},
                                        {{"n", "b"}, "in null"}}) {
    auto r = lookup_json_path(v, c.path);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(c.fragment), std::string::npos) << r.error().text();
  }
}

// Runs the requester against a local HTTPS server whose certificate comes from a test CA. Handlers
// store what they received in the fixture, and a test reads it after the reply has arrived. Log
// lines are collected through the test sink for the same time.
class RequesterServer : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpsServer>(pki_.server_cert.c_str(), pki_.server_key.c_str());
    auto& s = server_->server();
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      seen_content_type_ = req.get_header_value("Content-Type");
      seen_cookie_ = req.get_header_value("Cookie");
      res.set_content("ok", "text/plain");
    });
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      seen_body_ = req.body;
      res.set_content("posted", "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip("inflated body"), "text/plain");
    });
    // Sends gzip bytes without the encoding header, so the client has to hand them over as they
    // are.
    s.Get("/gzip-unmarked", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(gzip("inflated body"), "application/octet-stream");
    });
    s.Get("/gzip-bad", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content("not gzip at all", "text/plain");
    });
    // Eight MiB of one letter compress to far below the 1 MiB reply cap, so the transfer succeeds
    // and the limit is hit during inflation.
    s.Get("/gzip-bomb", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(std::string(8u << 20, 'z')), "text/plain");
    });
    // Two MiB uncompressed, twice the cap, so the transfer itself has to fail.
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(2u << 20, 'b'), "text/plain");
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(slow_mu_);
      // Holds the reply until TearDown sets release_, or for ten seconds at most, well beyond the
      // 300 ms the impatient client allows.
      slow_cv_.wait_for(lock, std::chrono::seconds(10), [&] { return release_; });
      res.set_content("late", "text/plain");
    });
    server_->start();
    // The sink captures the fixture, so TearDown has to remove it before the fixture is destroyed.
    set_requester_log_ForTesting([this](const std::string& line) {
      std::lock_guard lock(log_mu_);
      log_.push_back(line);
    });
  }
  void TearDown() override {
    {
      std::lock_guard lock(slow_mu_);
      // Releasing the slow handler comes before stopping the server; otherwise a handler still
      // waiting could hold up the stop until its ten seconds ran out.
      release_ = true;
    }
    slow_cv_.notify_all();
    server_->stop();
    set_requester_log_ForTesting({});
  }
  tobrin::http::ClientOptions options() {
    // Trusts the test CA and ignores proxy settings of the environment, so that requests go
    // straight to the local server.
    return {.total_timeout = std::chrono::seconds(5), .ca_file = pki_.ca_file.string(), .proxy_from_environment = false,
            .max_body = 1u << 20};
  }
  HTTPResult get(const std::string& path, std::map<std::string, std::string> headers = {}) {
    tobrin::http::Client client(options());
    HTTPRequester r;
    r.Method = "GET";
    r.URL = server_->base("https") + path;
    r.Headers = std::move(headers);
    return r.Request(client);
  }

  test_util::TempDir dir_;
  // Declared after dir_ because its initializer uses that directory's path; members are built in
  // declaration order and destroyed in reverse.
  TestPki pki_{dir_.path()};
  std::unique_ptr<HttpsServer> server_;
  std::string seen_content_type_, seen_cookie_, seen_body_;
  std::mutex slow_mu_;
  std::condition_variable slow_cv_;
  bool release_ = false;
  std::mutex log_mu_;
  std::vector<std::string> log_;
};

TEST_F(RequesterServer, HeadersCookiesAndBodiesReachTheServer) {
  tobrin::http::Client client(options());
  HTTPRequester r;
  r.Method = "GET";
  r.URL = server_->base("https") + "/echo";
  // The blanks around name and value must be trimmed and the name put in canonical form before
  // sending.
  r.Headers = {{" content-type ", " application/json "}};
  r.Cookies = {{"a", "1"}, {"b", "2"}};
  bool hooked = false;
  // The hook is given the client's response, whose status is already known.
  r.OnResponse = [&](const tobrin::http::Response& resp) { hooked = resp.status == 200; };
  auto res = r.Request(client);
  EXPECT_EQ(res.StatusCode, 200);
  EXPECT_EQ(text(res.Body), "ok");
  EXPECT_FALSE(res.Err);
  EXPECT_TRUE(hooked);
  EXPECT_EQ(seen_content_type_, "application/json");
  EXPECT_EQ(seen_cookie_, "a=1; b=2");
  EXPECT_EQ(res.Header["Content-Type"].at(0), "text/plain");

  // Reuses the same requester, showing that Request leaves its fields ready for another call.
  r.Method = "POST";
  r.Body = FormValues{{"z", {"1"}}, {"a", {"x y"}}};
  EXPECT_EQ(r.Request(client).StatusCode, 200);
  // The form is sorted by name, so a precedes z.
  EXPECT_EQ(seen_body_, "a=x+y&z=1");
}

TEST_F(RequesterServer, StatusesAreNotJudged) {
  // An HTTP error status is a normal result here: the code and body are passed on and Err stays
  // empty. Judging the status is left to callers such as the geocoder.
  auto res = get("/missing");
  EXPECT_EQ(res.StatusCode, 404);
  EXPECT_EQ(text(res.Body), "not here");
  EXPECT_FALSE(res.Err);
}

TEST_F(RequesterServer, GzipRepliesAreInflatedOnlyWhenMarked) {
  auto marked = get("/gzip");
  EXPECT_EQ(marked.StatusCode, 200);
  EXPECT_EQ(text(marked.Body), "inflated body");
  auto unmarked = get("/gzip-unmarked");
  EXPECT_EQ(text(unmarked.Body), gzip("inflated body"));
  auto bad = get("/gzip-bad");
  // Marked as gzip but without a gzip header: the received 200 is replaced by 0.
  EXPECT_EQ(bad.StatusCode, 0);
  ASSERT_TRUE(bad.Err);
  auto bomb = get("/gzip-bomb");
  // Here the header was valid, so the received status stays while Err reports the limit and the
  // partly inflated data is dropped.
  EXPECT_EQ(bomb.StatusCode, 200);
  ASSERT_TRUE(bomb.Err);
  EXPECT_NE(bomb.Err->text().find("larger than"), std::string::npos) << bomb.Err->text();
  EXPECT_TRUE(bomb.Body.empty());
}

TEST_F(RequesterServer, TransferFailuresAre502WithTheErrorText) {
  tobrin::http::Client client(options());
  HTTPRequester r;
  r.Method = "GET";
  // Nothing is expected to listen on port 1, so the connection fails before any HTTP exchange.
  r.URL = "https://127.0.0.1:1/nothing";
  auto res = r.Request(client);
  EXPECT_EQ(res.StatusCode, 502);
  ASSERT_TRUE(res.Err);
  // Err holds the transport's cause without the URL, while the body holds the client's full
  // message, which contains both.
  EXPECT_EQ(res.Err->text().find("127.0.0.1:1/nothing"), std::string::npos) << res.Err->text();
  EXPECT_NE(text(res.Body).find("127.0.0.1:1"), std::string::npos);
  EXPECT_NE(text(res.Body).find(res.Err->text()), std::string::npos);
  {
    std::lock_guard lock(log_mu_);
    ASSERT_FALSE(log_.empty());
    EXPECT_NE(log_.back().find("level=ERROR msg=\"http request failed\""), std::string::npos) << log_.back();
    // Debug lines lie below the minimum level and must not reach the sink, although Request issues
    // them on every call.
    for (const auto& l : log_) EXPECT_EQ(l.find("level=DEBUG"), std::string::npos) << l;
  }

  // No CA file is set, so the server's certificate, signed by the test CA, has to be refused.
  tobrin::http::Client untrusting({.total_timeout = std::chrono::seconds(5), .proxy_from_environment = false});
  r.URL = server_->base("https") + "/echo";
  auto untrusted = r.Request(untrusting);
  EXPECT_EQ(untrusted.StatusCode, 502);
  ASSERT_TRUE(untrusted.Err);
  EXPECT_TRUE(untrusted.Err->is(tobrin::http::kErrCertificate)) << untrusted.Err->text();

  // The client enforces the cap on the bytes it receives, so this ends as a transfer failure with
  // 502, unlike the inflation limit with its 200.
  auto big = get("/big");
  EXPECT_EQ(big.StatusCode, 502);
  auto slow_opts = options();
  slow_opts.total_timeout = std::chrono::milliseconds(300);
  tobrin::http::Client impatient(slow_opts);
  r.URL = server_->base("https") + "/slow";
  auto slow = r.Request(impatient);
  EXPECT_EQ(slow.StatusCode, 502);
  ASSERT_TRUE(slow.Err);
  // The timeout stays recognizable on the cause that Request extracts from the client's error.
  EXPECT_TRUE(slow.Err->is_timeout()) << slow.Err->text();
}

TEST_F(RequesterServer, InvalidRequestsAreNotSent) {
  tobrin::http::Client client(options());
  HTTPRequester r;
  // A blank is not a token character, so the method is refused before the URL is looked at.
  r.Method = "GE T";
  r.URL = server_->base("https") + "/echo";
  EXPECT_FALSE(r.BuildRequest());
  r.Method = "GET";
  r.URL = "ftp://x/";
  EXPECT_FALSE(r.BuildRequest());
  // The refusal is reported with the same 502 as a failed transfer, so callers need one check for
  // both.
  EXPECT_EQ(r.Request(client).StatusCode, 502);
}

// ---- geocoding ----

class Geocoding : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<HttpsServer>(pki_.server_cert.c_str(), pki_.server_key.c_str());
    auto& s = server_->server();
    s.Get("/primary", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Stores the raw target with its query, so that tests can compare the escaping and the
      // parameter order exactly.
      primary_targets_.push_back(req.target);
      referers_.push_back(req.get_header_value("Referer"));
      res.status = primary_status_;
      res.set_content(primary_reply_, "application/json");
    });
    s.Get("/fallback", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      fallback_targets_.push_back(req.target);
      referers_.push_back(req.get_header_value("Referer"));
      // The fallback's replies are always compressed, so each test that reaches it also passes
      // through the inflating path.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip(fallback_reply_), "application/json");
    });
    server_->start();
    use(server_->base("https"));
    // Swallows the log lines, as many of these tests provoke errors on purpose.
    set_requester_log_ForTesting([](const std::string&) {});
  }
  // Replaces the two prefixes, leaving the default suffix and address parameter in place, so the
  // targets seen by the server show the real parameter layout.
  void use(const std::string& base) {
    GeocodeConfig c;
    c.primary_prefix = base + "/primary?address=";
    c.fallback_prefix = base + "/fallback?key=";
    c.client.ca_file = pki_.ca_file.string();
    c.client.proxy_from_environment = false;
    c.client.total_timeout = std::chrono::seconds(5);
    config_ = c;
  }
  void TearDown() override {
    set_requester_log_ForTesting({});
    server_->stop();
  }

  test_util::TempDir dir_;
  TestPki pki_{dir_.path()};
  std::unique_ptr<HttpsServer> server_;
  std::mutex mu_;
  int primary_status_ = 200;
  // The default replies differ on purpose: the primary gives numbers, the fallback a ready text
  // with other digits, so the result reveals which provider answered.
  std::string primary_reply_ = R"({"status":0,"result":{"location":{"lng":116.404,"lat":39.915}}})";
  std::string fallback_reply_ = R"({"status":"1","geocodes":[{"location":"116.40,39.90"}]})";
  std::vector<std::string> primary_targets_, fallback_targets_, referers_;
  const GeocodeKeys keys_{"pk", "fk"};
  GeocodeConfig config_;
};

TEST_F(Geocoding, PrimaryAnswersWithFormattedNumbers) {
  EXPECT_EQ(geocode_address("北京市 东城区", keys_, config_).value_or("?"), "116.404,39.915");
  ASSERT_EQ(primary_targets_.size(), 1u);
  // The blank in the address arrives as a plus sign, and the key closes the query.
  EXPECT_EQ(primary_targets_[0],
            "/primary?address=%E5%8C%97%E4%BA%AC%E5%B8%82+%E4%B8%9C%E5%9F%8E%E5%8C%BA&output=json&ak=pk");
  EXPECT_TRUE(fallback_targets_.empty());
  EXPECT_EQ(referers_.at(0), GeocodeConfig{}.primary_referer);
  // Both values fall outside the plain range: 0.00001 has exponent -5 and 1500000 has exponent 6,
  // so both appear in exponent form.
  primary_reply_ = R"({"result":{"location":{"lng":0.00001,"lat":1500000}}})";
  EXPECT_EQ(geocode_address("x", keys_, config_).value_or("?"), "1e-05,1.5e+06");
}

TEST_F(Geocoding, FailuresOfThePrimaryAskTheFallback) {
  // Three unusable replies sent with status 200: latitude missing, an array instead of an object,
  // and JSON that is cut off.
  for (std::string reply : {std::string(R"({"result":{"location":{"lng":1}}})"), std::string("[1]"), std::string("{")}) {
    primary_reply_ = reply;
    EXPECT_EQ(geocode_address("a b", keys_, config_).value_or("?"), "116.40,39.90") << reply;
  }
  EXPECT_EQ(fallback_targets_.back(), "/fallback?key=fk&address=a+b");
  EXPECT_EQ(referers_.back(), GeocodeConfig{}.fallback_referer);
  primary_status_ = 404;
  // The body would be a valid answer, so the status alone must cause the failure.
  primary_reply_ = R"({"result":{"location":{"lng":1,"lat":2}}})";
  EXPECT_EQ(geocode_address("x", keys_, config_).value_or("?"), "116.40,39.90");
  auto primary = geocode_primary("x", keys_.primary, config_);
  ASSERT_FALSE(primary);
  EXPECT_NE(primary.error().text().find("status 404"), std::string::npos) << primary.error().text();
}

TEST_F(Geocoding, FallbackErrorsAreWhatTheCallerSees) {
  // With both providers failing, the caller gets the fallback's error; the primary's status 500
  // does not show.
  primary_status_ = 500;
  fallback_reply_ = R"({"geocodes":[]})";
  auto empty = geocode_address("x", keys_, config_);
  ASSERT_FALSE(empty);
  EXPECT_NE(empty.error().text().find("index \"0\""), std::string::npos) << empty.error().text();
  EXPECT_NE(empty.error().text().find("geocoding failed: fallback"), std::string::npos);
  // A numeric location is found by the path but refused, since the fallback has to give text.
  fallback_reply_ = R"({"geocodes":[{"location":5}]})";
  auto number = geocode_address("x", keys_, config_);
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().text().find("no coordinate text"), std::string::npos) << number.error().text();
}

TEST_F(Geocoding, AnUnreachablePrimaryFallsBackAndAnUntrustedServerFails) {
  GeocodeConfig c;
  c.primary_prefix = "https://127.0.0.1:1/primary?address=";
  c.fallback_prefix = server_->base("https") + "/fallback?key=";
  c.client.ca_file = pki_.ca_file.string();
  c.client.proxy_from_environment = false;
  // A refused connection counts as a failure of the primary like any other.
  EXPECT_EQ(geocode_address("x", keys_, c).value_or("?"), "116.40,39.90");
  // Now the primary is unreachable and the fallback's certificate is not trusted. The certificate
  // error has to stay detectable through the wrapping that adds the provider's name.
  c.client.ca_file.clear();
  auto r = geocode_address("x", keys_, c);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(tobrin::http::kErrCertificate)) << r.error().text();
}

// A provider without a key is not asked; with neither key nothing is sent
// at all and the answer names the settings.
TEST_F(Geocoding, OnlyProvidersWithAKeyAreAsked) {
  auto none = geocode_address("x", {}, config_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), kErrNoGeocodeKey);
  EXPECT_TRUE(primary_targets_.empty());
  EXPECT_TRUE(fallback_targets_.empty());

  // An empty primary key skips straight to the fallback, whose success hides the missing key.
  EXPECT_EQ(geocode_address("x", {"", "fk"}, config_).value_or("?"), "116.40,39.90");
  EXPECT_TRUE(primary_targets_.empty());
  ASSERT_EQ(fallback_targets_.size(), 1u);

  primary_status_ = 500;
  auto primary_only = geocode_address("x", {"pk", ""}, config_);
  ASSERT_FALSE(primary_only);
  EXPECT_NE(primary_only.error().text().find("status 500"), std::string::npos) << primary_only.error().text();
  EXPECT_EQ(primary_targets_.size(), 1u);
  // Still the one request from the step before: without a fallback key the primary's failure is
  // final.
  EXPECT_EQ(fallback_targets_.size(), 1u);
}

// The account keys reach the providers' key parameters escaped, so a key
// cannot add or replace a parameter.
TEST(GeocodeKeys, EachProviderGetsItsOwnKeyEscaped) {
  // The ampersand and the equals sign in the key become %26 and %3D, so the text stays inside one
  // parameter.
  EXPECT_EQ(primary_url(GeocodeConfig{}, "A B", "p k&ak=x"),
            "https://api.map.baidu.com/geocoding/v3/?address=A+B&output=json&ak=p+k%26ak%3Dx");
  EXPECT_EQ(fallback_url(GeocodeConfig{}, "A B", "f/k"),
            "https://restapi.amap.com/v3/geocode/geo?output=JSON&key=f%2Fk&address=A+B");
}

TEST(CoordinateText, ShortestForms) {
  EXPECT_EQ(shortest_number_text(116.404), "116.404");
  // The edges of the plain range: 0.0001 has exponent -4 and stays plain, 0.00001 switches; 999999
  // stays plain, 1000000 switches.
  EXPECT_EQ(shortest_number_text(0.0001), "0.0001");
  EXPECT_EQ(shortest_number_text(0.00001), "1e-05");
  EXPECT_EQ(shortest_number_text(999999), "999999");
  EXPECT_EQ(shortest_number_text(1000000), "1e+06");
  EXPECT_EQ(shortest_number_text(-3.5), "-3.5");
  EXPECT_EQ(shortest_number_text(0), "0");
}

}  // namespace
}  // namespace tobrin::services::tools::http
