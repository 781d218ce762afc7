// The App Store lookup and the profile download against local TLS servers
// whose certificates come from a CA made in the test; clocks are injected.
#include "services/apps/app_store.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "http/https_client.h"
#include "base/paths.h"
#include "http/testing/https_test_support.h"
#include "core/config.h"
#include "core/data_folders.h"
#include "core/safe_task.h"
#include "services/apps/profile_service.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::services::apps {
namespace {

namespace fs = std::filesystem;
using http::testing::HttpsServer;
using http::testing::TestPki;

// Runs the real lookup code against a local TLS server. The handlers record each request, and the
// tests move the two clocks by changing unix_now and steady.
class AppStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cache, back-off and country are process-wide, so what an earlier test left behind would
    // otherwise decide which requests this one sends.
    reset_app_store_ForTesting();
    auto store = std::make_shared<core::ConfigStore>(dir.file("config.yaml"));
    store->set(core::kDataPathKey, dir.file("data"));
    core::set_config_store(store);
    // save_cache does not create the folder; without it no cache file would be written.
    fs::create_directories(core::powerlog_dir());
    server.server().Get("/lookup", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      requests.push_back(req.get_param_value("country") + ":" + req.get_param_value("bundleId"));
      std::string country = req.get_param_value("country");
      nlohmann::json results = nlohmann::json::array();
      std::string ids = req.get_param_value("bundleId");
      // Splits the comma-separated ids. For "app0,app1" the first pass takes 0 to 4 and continues
      // at 5, and the second finds no comma and stops.
      for (std::size_t a = 0; a <= ids.size();) {
        std::size_t b = ids.find(',', a);
        std::string id = ids.substr(a, b == std::string::npos ? std::string::npos : b - a);
        // The store's whole catalogue: ids starting with "app" exist in every country, "usonly"
        // just in us, and others such as "nowhere" are unknown.
        if (id.starts_with("app") || (id == "usonly" && country == "us")) {
          // Only artworkUrl100 is sent, so the lookup has to fall back from the missing
          // artworkUrl512. The name carries a subtitle for the shortening to remove.
          results.push_back({{"bundleId", id}, {"trackName", "Name of " + id + " \u2013 Subtitle"},
                             {"artworkUrl100", server.base("https") + "/art/" + id}});
        }
        if (b == std::string::npos) break;
        a = b + 1;
      }
      // 9 MiB, above the 8 MiB lookup cap. The request was recorded earlier, so the tests can
      // still count it.
      if (huge) {
        res.set_content(std::string(9u << 20, ' '), "application/json");
        return;
      }
      res.set_content(nlohmann::json{{"results", results}}.dump(), "application/json");
    });
    server.server().Get(R"(/art/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      if (std::string(req.matches[1]).starts_with("appslow")) {
        int now = ++art_in_flight;
        // Raises the recorded maximum without a lock: a failed exchange reloads `seen`, and the
        // loop ends once the stored value is at least `now`.
        for (int seen = art_most.load(); now > seen && !art_most.compare_exchange_weak(seen, now);) {
        }
        // Holds the download open long enough for others to overlap with it.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        --art_in_flight;
      }
      // 3 MiB, above the 2 MiB artwork cap.
      if (req.matches[1] == "appbig") {
        res.set_content(std::string(3u << 20, 'x'), "image/png");
        return;
      }
      // The leading bytes 0x89 and 'P' are what makes the icon image/png; the content type sent
      // here plays no part in that.
      res.set_content(std::string("\x89PNG-") + std::string(req.matches[1]), "image/png");
    });
    server.start();
    set_app_store_ForTesting(AppStoreTestConfig{server.base("https") + "/lookup?", pki.ca_file.string(),
                                                [this] { return unix_now.load(); }, [this] { return steady; }});
  }
  // The clock functions capture this fixture, so they must be gone from the process-wide config
  // before it is destroyed.
  void TearDown() override { set_app_store_ForTesting(std::nullopt); }
  // Empties the log as it returns it, so each check sees only the requests made since the previous
  // call.
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(requests, {});
  }

  // The order of these members matters: the certificates are made inside dir, and the server is
  // built from them.
  test_util::TempDir dir;
  TestPki pki{dir.path()};
  HttpsServer server{pki.server_cert.c_str(), pki.server_key.c_str()};
  std::mutex mu;
  std::vector<std::string> requests;
  bool huge = false;
  std::atomic<int> art_in_flight{0}, art_most{0};
  std::atomic<std::int64_t> unix_now{1700000000};
  // Well past the clock's epoch, to which a reset returns the back-off end, so each test starts
  // with requests allowed.
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point() + std::chrono::hours(1000);
};

TEST_F(AppStoreTest, BatchesOfTwentyWithNamesShortened) {
  std::vector<std::string> ids;
  for (int i = 0; i < 45; ++i) ids.push_back("app" + std::to_string(i));
  ids.push_back("  APP0 ");  // the same key again: dropped
  auto r = lookup_app_store_batch(ids, false, "");
  EXPECT_EQ(r.size(), 45u);
  EXPECT_EQ(r["app7"].name, "Name of app7");
  auto reqs = take();
  // 45 distinct ids make batches of 20, 20 and 5, hence 19 commas in the first request and 4 in
  // the last. All are found in cn, so there is no us round.
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_TRUE(reqs[0].starts_with("cn:app0,app1,"));
  EXPECT_EQ(std::count(reqs[0].begin(), reqs[0].end(), ','), 19);
  EXPECT_EQ(std::count(reqs[2].begin(), reqs[2].end(), ','), 4);
  // Found entries never expire: a second call asks nothing.
  unix_now += 100 * 24 * 3600;
  EXPECT_EQ(lookup_app_store_batch({"app3"}, false, "").size(), 1u);
  EXPECT_TRUE(take().empty());
}

TEST_F(AppStoreTest, CountryFallbackAndNotFoundMemory) {
  auto r = lookup_app_store_batch({"usonly", "nowhere"}, false, "JP ");
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r["usonly"].name, "Name of usonly");
  // Neither id is known in jp or cn, so both are carried through all three rounds.
  EXPECT_EQ(take(), (std::vector<std::string>{"jp:usonly,nowhere", "cn:usonly,nowhere", "us:usonly,nowhere"}));
  // "nowhere" is remembered as not found for 14 days, exactly 14 days included.
  unix_now += 14 * 24 * 3600;
  // The age is exactly 1,209,600 seconds, which is not yet over the limit; one second more makes
  // the entry expire.
  EXPECT_TRUE(lookup_app_store_batch({"nowhere"}, false, "").empty());
  EXPECT_TRUE(take().empty());
  unix_now += 1;
  lookup_app_store_batch({"nowhere"}, false, "");
  // The default country is cn, which the fallback list does not repeat.
  EXPECT_EQ(take().size(), 2u);  // cn, us
  // The cache file: sorted names, five keys.
  std::ifstream in(join_path(core::powerlog_dir(), kAppStoreCacheFile));
  auto j = nlohmann::json::parse(in);
  EXPECT_TRUE(j["nowhere"]["notFound"].get<bool>());
  EXPECT_EQ(j["usonly"]["artUrl"], server.base("https") + "/art/usonly");
}

TEST_F(AppStoreTest, TransportFailureBacksOffForFiveMinutes) {
  // Nothing is expected to listen on port 1, so the connection fails and the back-off starts at
  // the current value of steady.
  set_app_store_ForTesting(AppStoreTestConfig{"https://127.0.0.1:1/lookup?", pki.ca_file.string(),
                                              [this] { return unix_now.load(); }, [this] { return steady; }});
  EXPECT_TRUE(lookup_app_store_batch({"app1"}, false, "").empty());
  set_app_store_ForTesting(AppStoreTestConfig{server.base("https") + "/lookup?", pki.ca_file.string(),
                                              [this] { return unix_now.load(); }, [this] { return steady; }});
  steady += std::chrono::seconds(299);
  EXPECT_TRUE(lookup_app_store_batch({"app1"}, false, "").empty());  // still backing off, not cached as not found
  EXPECT_TRUE(take().empty());
  steady += std::chrono::seconds(1);
  // Also shows that the failures left no "not found" entry: unix_now has not moved, so such an
  // entry would still suppress the request.
  EXPECT_EQ(lookup_app_store_batch({"app1"}, false, "").size(), 1u);
  EXPECT_EQ(take().size(), 1u);
}

// A lookup server that reads the whole request, then answers nothing until
// released, and then hangs up.
struct StallingPeer {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  std::atomic<bool> got_request{false}, released{false};
  // Never joined. The peer is made with new and not deleted, because destroying a joinable
  // std::thread ends the process through std::terminate.
  std::thread thread;
  StallingPeer() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 lets the system pick a free port, which getsockname then reads back.
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port = ntohs(a.sin_port);
    thread = std::thread([this] {
      int c = ::accept(listener, nullptr, nullptr);
      std::string head;
      char buf[512];
      // Reads up to the blank line that ends the headers; a lookup sends no body after it.
      for (ssize_t n; head.find("\r\n\r\n") == std::string::npos && (n = ::read(c, buf, sizeof buf)) > 0;)
        head.append(buf, static_cast<std::size_t>(n));
      got_request = true;
      while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(c);
    });
  }
};

// Kept for the exit handler below (the process ends through exit()).
StallingPeer* g_peer = nullptr;
std::atomic<bool> g_lookup_done{false};

// The lookup must still wait for the stalled reply here, and end once the
// peer hangs up.
void release_peer_and_await_lookup() {
  // Each exit code names one outcome: 3 or 4 means the lookup ended too early to prove anything, 5
  // that it did not end after the hang-up. _Exit leaves at once, without running the remaining
  // handlers.
  if (g_lookup_done) std::_Exit(4);
  g_peer->released = true;
  // Waits at most 1000 times 10 ms, about 10 seconds, which is longer than the 8-second request
  // limit.
  for (int i = 0; i < 1000 && !g_lookup_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!g_lookup_done) std::_Exit(5);
}

// The program ends while a background lookup still waits for its reply; the
// reply (a hang-up) arrives after static destruction began.
TEST_F(AppStoreTest, LookupInFlightOutlivesStaticDestruction) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no client made before the exit handler
  std::string tmp = std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", dir.path().c_str(), 1);  // the child's own folders go where this test removes them
  // The child must leave with 0, which takes a lookup that was still waiting when exit began and
  // that then finished inside the handler. A crash while it uses the shared state would fail the
  // match too.
  EXPECT_EXIT(
      {
        g_peer = new StallingPeer();
        std::atexit(release_peer_and_await_lookup);  // runs after what is made from here on is destroyed
        set_app_store_ForTesting(AppStoreTestConfig{"http://127.0.0.1:" + std::to_string(g_peer->port) + "/lookup?",
                                                    "", [this] { return unix_now.load(); }, [this] { return steady; }});
        core::go_safe("lookup", [] {
          (void)lookup_app_store_batch({"app1"}, false, "");  // only its end counts
          g_lookup_done = true;
        });
        while (!g_peer->got_request) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::exit(g_lookup_done ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
  // The variable was changed in the parent as well, so it is put back for the tests that follow.
  if (tmp.empty()) {
    ::unsetenv("TMPDIR");
  } else {
    ::setenv("TMPDIR", tmp.c_str(), 1);
  }
}

TEST_F(AppStoreTest, BodyCapsAndArtwork) {
  huge = true;  // a 9 MiB reply: the batch fails, no back-off, nothing cached
  EXPECT_TRUE(lookup_app_store_batch({"app1"}, false, "").empty());
  // A transport failure would have stopped after the first request, so the second one shows that
  // an oversized body is treated differently.
  EXPECT_EQ(take().size(), 2u);  // "cn" and then "us" tried: no back-off
  huge = false;
  // app1 is asked for again here because the failed batch did not mark it as not found.
  auto r = lookup_app_store_batch({"app1", "appbig"}, true, "");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r["app1"].icon, "data:image/png;base64,iVBORy1hcHAx");  // "\x89PNG-app1"
  // A failed download costs only the icon: the app stays in the result with its name.
  EXPECT_EQ(r["appbig"].icon, "");                                   // over the 2 MiB cap
}

TEST_F(AppStoreTest, ArtworkDownloadsRunSixAtATime) {
  std::vector<std::string> ids;
  // 13 ids fit in one lookup batch but need more than two rounds of six downloads, so workers must
  // take further work once they finish.
  for (int i = 0; i < 13; ++i) ids.push_back("appslow" + std::to_string(i));
  auto r = lookup_app_store_batch(ids, true, "");
  ASSERT_EQ(r.size(), 13u);
  for (const auto& [id, info] : r) EXPECT_TRUE(info.icon.starts_with("data:image/png;base64,")) << id;
  // The lower bound is just 2 because the actual overlap depends on scheduling; the upper bound
  // must hold however the threads run.
  EXPECT_GE(art_most.load(), 2);  // not one at a time
  EXPECT_LE(art_most.load(), static_cast<int>(kArtworkParallel));
  EXPECT_EQ(art_in_flight.load(), 0);  // every download ended before the lookup returned
}

TEST_F(AppStoreTest, CachedIconsAnswerWithoutARequest) {
  // Only what the lookups leave in the cache counts here.
  (void)lookup_app_store_batch({"app1", "nowhere"}, true, "");
  (void)lookup_app_store_batch({"app2"}, false, "");  // known, artwork not fetched yet
  // Discards the requests of the two preparing lookups, so the later check covers only the cache
  // query.
  take();
  std::vector<std::string> rest;
  auto icons = app_store_cached_icons({"App1", "nowhere", "app2", "unknown"}, rest);
  // The result key keeps the spelling "App1", although the cache entry is stored under "app1".
  EXPECT_EQ(icons, (std::map<std::string, std::string>{{"App1", "data:image/png;base64,iVBORy1hcHAx"}}));
  EXPECT_EQ(rest, (std::vector<std::string>{"app2", "unknown"}));  // "nowhere": recently not found
  EXPECT_TRUE(take().empty());
  unix_now += 14 * 24 * 3600 + 1;
  // Needed because the function appends to `rest`.
  rest.clear();
  (void)app_store_cached_icons({"nowhere"}, rest);  // only `rest` counts here
  EXPECT_EQ(rest, std::vector<std::string>{"nowhere"});
}

TEST_F(AppStoreTest, UntrustedServerIsNoAnswer) {
  // A second CA that did not sign the server's certificate. The CA file is part of the client key,
  // so this lookup gets a client of its own instead of one that trusts the first CA.
  TestPki other(dir.path(), "other");
  set_app_store_ForTesting(AppStoreTestConfig{server.base("https") + "/lookup?", other.ca_file.string(),
                                              [this] { return unix_now.load(); }, [this] { return steady; }});
  EXPECT_TRUE(lookup_app_store_batch({"app1"}, false, "").empty());
}

TEST(AppStoreNamesTest, Shortening) {
  EXPECT_EQ(shorten_app_store_name("  Maps \u2013 Find your way "), "Maps");
  // The em dash comes before the hyphen in the separator list, so the first cut already removes "
  // - fast".
  EXPECT_EQ(shorten_app_store_name("Chat \u2014 Talk - fast"), "Chat");
  // After trimming, the hyphen has no space before it, so " - " does not match.
  EXPECT_EQ(shorten_app_store_name("- leading kept"), "- leading kept");
  // The full-width colon is matched without spaces around it.
  EXPECT_EQ(shorten_app_store_name("\u8bb0\u4e8b\uff1a\u5feb"), "\u8bb0\u4e8b");
  EXPECT_EQ(shorten_app_store_name("A | B : C"), "A");
  // The empty entry and the repeated "Us" are dropped; the others keep the order of their first
  // appearance.
  EXPECT_EQ(normalize_bundle_ids({"JP ", "cn", "us", "", "Us"}), (std::vector<std::string>{"jp", "cn", "us"}));
}

class ProfileDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/p", [](const httplib::Request& req, httplib::Response& res) {
      std::string path = req.get_param_value("path");
      if (path == "big") {
        // One byte over the limit, the smallest body that must be refused.
        res.set_content(std::string(kMaxProfileBytes + 1, 'x'), "application/octet-stream");
      } else if (path == "gone") {
        res.status = 404;
        // Longer than the 256 characters expected in the error text, so that the cut can be seen.
        res.set_content(std::string(300, 'n'), "text/plain");
      } else {
        res.set_content("profile:" + path, "application/x-apple-aspen-config");
      }
    });
    server.start();
  }
  test_util::TempDir dir;
  TestPki pki{dir.path()};
  HttpsServer server{pki.server_cert.c_str(), pki.server_key.c_str()};
};

TEST_F(ProfileDownloadTest, VerifiedHttpsWithASizeCap) {
  set_profile_download_ForTesting(ProfileDownloadConfig{server.base("https") + "/p?", pki.ca_file.string()});
  Context ctx = Context().with_timeout(std::chrono::seconds(20));
  // The slash in the path has to survive the query encoding, as the server echoes the decoded
  // value.
  auto ok = download_profile(ctx, profile_download_query("a/b.mobileconfig"));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(std::string(ok->begin(), ok->end()), "profile:a/b.mobileconfig");
  auto big = download_profile(ctx, profile_download_query("big"));
  ASSERT_FALSE(big);
  EXPECT_NE(big.error().text().find("larger than"), std::string::npos) << big.error().text();
  auto gone = download_profile(ctx, profile_download_query("gone"));
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().text().find("status 404: " + std::string(256, 'n')), std::string::npos);
  // Together with the check before it, this pins the quoted body to exactly 256 characters: 256
  // are present, 257 are not.
  EXPECT_EQ(gone.error().text().find(std::string(257, 'n')), std::string::npos);
  TestPki other(dir.path(), "other");
  set_profile_download_ForTesting(ProfileDownloadConfig{server.base("https") + "/p?", other.ca_file.string()});
  auto untrusted = download_profile(ctx, profile_download_query("x"));
  ASSERT_FALSE(untrusted);
  // The failure must be reported as a certificate error, not merely as some failed download.
  EXPECT_TRUE(untrusted.error().is(::tobrin::http::kErrCertificate)) << untrusted.error().text();
  set_profile_download_ForTesting(std::nullopt);
}

}  // namespace
}  // namespace tobrin::services::apps
