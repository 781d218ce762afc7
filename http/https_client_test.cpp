// The HTTP(S) client against loopback servers: downloads through a temporary
// file, status and length checks, size caps, time limits, and certificate
// verification against a CA made in the test.
#include "http/https_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "http/testing/https_test_support.h"

namespace tobrin::http {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpServer;
using testing::HttpsServer;
using testing::TestPki;

class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> n{0};
    path_ = fs::temp_directory_path() / ("tobrin-http-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Only the target itself: no temporary file left behind.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server.server();
    s.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(payload(100000), "application/octet-stream");
    });
    s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        std::string all = payload(70000);
        if (offset >= all.size()) {
          sink.done();
          return true;
        }
        std::size_t n = std::min<std::size_t>(9000, all.size() - offset);
        sink.write(all.data() + offset, n);
        return true;
      });
    });
    s.Get("/early", [](const httplib::Request&, httplib::Response& res) {
      // Announces 50000 bytes, sends 20000, then drops the connection.
      res.set_content_provider(50000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        if (offset >= 20000) return false;
        std::string part = payload(20000);
        sink.write(part.data(), part.size());
        return true;
      });
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body + "|" + req.get_header_value("X-Test"), "text/plain");
    });
    server.start();
  }

  HttpServer server;
  TempFolder dir;
};

TEST(QueryEscape, FormEncodesEverythingButUnreservedBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"com.example.app-1_~", "com.example.app-1_~"},
      {"a b", "a+b"},
      {"a+b&c=d/e", "a%2Bb%26c%3Dd%2Fe"},
      {"\xe4\xb8\xad", "%E4%B8%AD"},
      {std::string("\0x", 2), "%00x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(query_escape(c.in), c.out) << c.in;
}

TEST_F(HttpClientTest, SendReturnsStatusBodyAndSendsHeaders) {
  Client c;
  Request r{.method = "POST", .url = server.base() + "/echo", .headers = {{"X-Test", "yes"}}, .body = {'a', 'b'}};
  auto resp = c.send(r);
  ASSERT_TRUE(resp) << resp.error().text();
  EXPECT_EQ(resp->status, 200);
  EXPECT_EQ(std::string(resp->body.begin(), resp->body.end()), "ab|yes");

  auto missing = c.send({.url = server.base() + "/nothing"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->status_text, "404 Not Found");
}

TEST_F(HttpClientTest, SendRefusesABodyAboveTheCap) {
  Client c({.max_body = 1000});
  auto resp = c.send({.url = server.base() + "/fixed"});
  ASSERT_FALSE(resp);
  EXPECT_NE(resp.error().text().find("larger than 1000"), std::string::npos) << resp.error().text();
}

TEST_F(HttpClientTest, DownloadsWithAndWithoutLength) {
  Client c;
  fs::path a = dir.path() / "a.bin", b = dir.path() / "b.bin";
  auto r1 = c.download({.url = server.base() + "/fixed"}, a);
  ASSERT_TRUE(r1) << r1.error().text();
  EXPECT_EQ(*r1, DownloadOutcome::kWritten);
  EXPECT_EQ(read_file(a), payload(100000));
  EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms(0644));
  auto r2 = c.download({.url = server.base() + "/chunked"}, b);
  ASSERT_TRUE(r2) << r2.error().text();
  EXPECT_EQ(read_file(b), payload(70000));
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST_F(HttpClientTest, DownloadKeepsAFileOfTheAnnouncedLength) {
  Client c;
  fs::path a = dir.path() / "a.bin";
  std::string same_size(100000, 'z');
  write_file(a, same_size);
  auto r = c.download({.url = server.base() + "/fixed"}, a);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, DownloadOutcome::kKeptExisting);
  EXPECT_EQ(read_file(a), same_size);
  // Another size is replaced.
  write_file(a, "short");
  ASSERT_EQ(c.download({.url = server.base() + "/fixed"}, a).value(), DownloadOutcome::kWritten);
  EXPECT_EQ(read_file(a), payload(100000));
}

TEST_F(HttpClientTest, FailedDownloadsLeaveTheTargetAsItWas) {
  Client c;
  fs::path a = dir.path() / "a.bin";
  write_file(a, "before");
  auto missing = c.download({.url = server.base() + "/nothing"}, a);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find(server.base() + "/nothing: 404 Not Found"), std::string::npos)
      << missing.error().text();
  auto early = c.download({.url = server.base() + "/early"}, a);
  ASSERT_FALSE(early);
  EXPECT_NE(early.error().text().find("of 50000 announced bytes"), std::string::npos) << early.error().text();
  EXPECT_EQ(read_file(a), "before");
  EXPECT_EQ(entries(dir.path()), 1u);
}

TEST_F(HttpClientTest, AnEmptyBodyGivesAnEmptyFile) {
  Client c;
  fs::path a = dir.path() / "a.bin";
  write_file(a, "old");
  ASSERT_TRUE(c.download({.url = server.base() + "/empty"}, a));
  EXPECT_TRUE(fs::exists(a));
  EXPECT_EQ(fs::file_size(a), 0u);
}

TEST_F(HttpClientTest, TheTotalTimeLimitEndsASlowReply) {
  Client c({.total_timeout = 300ms});
  auto start = std::chrono::steady_clock::now();
  auto r = c.send({.url = server.base() + "/slow"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
}

TEST_F(HttpClientTest, ARefusedConnectionHasItsKind) {
  int port = server.port();
  server.stop();
  Client c;
  auto r = c.send({.url = "http://127.0.0.1:" + std::to_string(port) + "/fixed"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_kind(ErrorKind::kRefused)) << r.error().text();
}

TEST_F(HttpClientTest, CutsALongBodyWhenAsked) {
  Client cut({.max_body = 1000, .long_body = ClientOptions::LongBody::kCut});
  auto r = cut.send({.url = server.base() + "/fixed"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(std::string(r->body.begin(), r->body.end()), payload(100000).substr(0, 1000));
  Client refuse({.max_body = 1000});
  EXPECT_FALSE(refuse.send({.url = server.base() + "/fixed"}));
}

// Records what stream() hands over.
struct RecordingSink : BodySink {
  std::vector<std::pair<long, std::optional<std::uint64_t>>> heads;
  std::string body;
  std::size_t chunks = 0;
  std::optional<std::size_t> fail_after;  // fail the write once this much arrived
  Result<void> begin(long status, std::optional<std::uint64_t> length) override {
    heads.emplace_back(status, length);
    return {};
  }
  Result<void> write(ByteView chunk) override {
    body.append(as_chars(chunk));
    ++chunks;
    if (fail_after && body.size() >= *fail_after) return fail("sink full");
    return {};
  }
};

TEST_F(HttpClientTest, StreamsTheBodyInChunksAfterOneHead) {
  Client c;
  RecordingSink fixed;
  auto r = c.stream({.url = server.base() + "/fixed"}, fixed);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 200);
  ASSERT_EQ(fixed.heads.size(), 1u);
  EXPECT_EQ(fixed.heads[0].second, std::optional<std::uint64_t>(100000));
  EXPECT_EQ(fixed.body, payload(100000));

  RecordingSink chunked;
  ASSERT_TRUE(c.stream({.url = server.base() + "/chunked"}, chunked));
  ASSERT_EQ(chunked.heads.size(), 1u);
  EXPECT_EQ(chunked.heads[0].second, std::nullopt);
  EXPECT_EQ(chunked.body, payload(70000));

  RecordingSink full;
  full.fail_after = 10;
  auto stopped = c.stream({.url = server.base() + "/fixed"}, full);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "sink full");
  EXPECT_EQ(full.chunks, 1u);
}

class HttpsClientTest : public ::testing::Test {
 protected:
  TempFolder dir;
  TestPki pki{dir.path()};
};

TEST_F(HttpsClientTest, VerifiesAgainstTheGivenRootsOnly) {
  HttpsServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  server.server().Post("/tss", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("got " + std::to_string(req.body.size()), "text/plain");
  });
  server.start();
  Request r{.method = "POST", .url = server.base("https") + "/tss", .body = Bytes(10, 1)};

  Client trusting({.ca_file = pki.ca_file.string(), .version = HttpVersion::kHttp11, .tls12_minimum = true});
  auto ok = trusting.send(r);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(std::string(ok->body.begin(), ok->body.end()), "got 10");

  TestPki other(dir.path(), "other");
  Client stranger({.ca_file = other.ca_file.string()});
  auto refused = stranger.send(r);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is(kErrCertificate)) << refused.error().text();

  // The system's roots do not know the test CA either.
  Client system;
  auto refused2 = system.send(r);
  ASSERT_FALSE(refused2);
  EXPECT_TRUE(refused2.error().is(kErrCertificate)) << refused2.error().text();
}

TEST_F(HttpsClientTest, NeverFollowsARedirectToPlainHttp) {
  HttpServer plain;
  plain.server().Get("/x", [](const httplib::Request&, httplib::Response& res) { res.set_content("plain", "text/plain"); });
  plain.start();
  HttpsServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  server.server().Get("/down", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain.base() + "/x"); });
  server.server().Get("/same", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/y"); });
  server.server().Get("/y", [](const httplib::Request&, httplib::Response& res) { res.set_content("secure", "text/plain"); });
  server.start();
  Client c({.ca_file = pki.ca_file.string()});
  EXPECT_FALSE(c.send({.url = server.base("https") + "/down"}));
  auto same = c.send({.url = server.base("https") + "/same"});
  ASSERT_TRUE(same) << same.error().text();
  EXPECT_EQ(std::string(same->body.begin(), same->body.end()), "secure");
}

TEST_F(HttpsClientTest, TrustsRootsGivenInMemory) {
  HttpsServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  Client c({.ca_pem = read_file(pki.ca_file)});
  auto r = c.send({.url = server.base("https") + "/"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpsClientTest, StreamFollowsOnlyTheRedirectsItsRuleAccepts) {
  HttpsServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  server.server().Get("/ok/start", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/ok/file");
    res.set_content("redirect body", "text/plain");
  });
  server.server().Get("/ok/away", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/other/file"); });
  server.server().Get("/ok/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("the file", "text/plain"); });
  server.server().Get("/other/file", [](const httplib::Request&, httplib::Response& res) { res.set_content("elsewhere", "text/plain"); });
  server.start();
  std::string prefix = server.base("https") + "/ok/";
  std::vector<std::string> asked;
  auto rule = [&](std::string_view url) {
    asked.emplace_back(url);
    return url.starts_with(prefix);
  };
  Client c({.ca_file = pki.ca_file.string()});

  RecordingSink followed;
  auto r = c.stream({.url = prefix + "start", .redirect_allowed = rule}, followed);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 200);
  EXPECT_EQ(followed.body, "the file");  // the redirect's own body is dropped
  EXPECT_EQ(followed.heads.size(), 1u);
  EXPECT_EQ(asked, std::vector<std::string>{prefix + "file"});

  RecordingSink refused;
  auto away = c.stream({.url = prefix + "away", .redirect_allowed = rule}, refused);
  ASSERT_FALSE(away);
  EXPECT_TRUE(away.error().is(kErrRedirectRefused)) << away.error().text();
  EXPECT_TRUE(refused.heads.empty());
  EXPECT_TRUE(refused.body.empty());
}

TEST_F(HttpsClientTest, RefusesACertificateForAnotherHost) {
  auto ca = testing::make_cert("host CA", nullptr, nullptr, 10);
  auto leaf = testing::make_cert("elsewhere", ca.get(), "DNS:elsewhere.example", 11);
  fs::path ca_pem = dir.path() / "host-ca.pem", cert = dir.path() / "host.pem", key = dir.path() / "host.key";
  testing::write_pem(ca_pem, ca->cert, nullptr);
  testing::write_pem(cert, leaf->cert, nullptr);
  testing::write_pem(key, nullptr, leaf->key);
  HttpsServer server(cert.c_str(), key.c_str());
  server.server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  server.start();
  Client c({.ca_file = ca_pem.string()});
  auto r = c.send({.url = server.base("https") + "/"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(kErrCertificate)) << r.error().text();
}

}  // namespace
}  // namespace tobrin::http
