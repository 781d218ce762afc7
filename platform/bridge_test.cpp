/*
 * Starts a real Bridge on a loopback port and talks to it as a page would, through httplib or raw
 * sockets. The fixture's call handler picks its behaviour by method id, and its counters and list
 * record what reached the handlers, so a refusal shows both in the status and in an unchanged
 * count. The handlers run while the test thread waits for an answer, or polls with wait_for where
 * no answer marks the moment. Calls to id 2 stay inside the handler until the test sets the
 * release promise. The bridge is stopped before the files and members its handlers use go away.
 */
#include "platform/bridge.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include "base/call_scope.h"
#include "base/log.h"
#include <httplib.h>

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Both arrays end in a zero byte. The asset handler passes sizeof minus one as the length, while
// the body checks read the arrays as C strings and need that zero.
constexpr unsigned char kIndex[] = "<!doctype html><title>t</title>";
constexpr unsigned char kScript[] = "console.log(1)";

// The value the start URL puts in the cookie.
std::string session_of(const Bridge& b) {
  httplib::Client c("127.0.0.1", b.port());
  auto r = c.Get(("/?token=" + b.token()).c_str());
  if (!r) return "";
  const std::string set = r->get_header_value("Set-Cookie");
  // The value lies between the first '=' and the first ';', so "name=ab12; HttpOnly" gives "ab12".
  // If either mark is missing the result is empty, as it is when the request itself fails.
  const std::size_t eq = set.find('='), semi = set.find(';');
  return eq == std::string::npos || semi == std::string::npos ? "" : set.substr(eq + 1, semi - eq - 1);
}

// A few envelope-shaped answers and the dispatch failures the bridge maps.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's files.
    // Tests within one process reuse the name, which works because TearDown removes the directory.
    dir_ = std::filesystem::temp_directory_path() / ("bridge_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    // This path exists twice with different contents, here on disk and below as an embedded asset,
    // so a body shows which source answered.
    shadowed_ = (dir_ / "shadowed.txt").string();
    std::ofstream(shadowed_) << "from disk";

    BridgeOptions o;
    // The handlers capture the fixture and touch its members, so they must not run after the
    // fixture is gone.
    o.on_call = [this](int id, const Json& args) -> Result<Json> {
      ++calls_;
      switch (id) {
        case 1: return Json{{"Status", 0}, {"Data", args}, {"Error", ""}};
        case 2: {
          // Counted before the wait, so a test can tell that a call is inside the handler and not
          // merely sent.
          blocked_.fetch_add(1);
          release_.wait();
          return Json{{"Status", 0}, {"Data", "released"}, {"Error", ""}};
        }
        case 3: {
          const CallScope& scope = current_call();
          // A device the page did not name becomes null, which keeps it apart from an empty
          // string, the answer when the page shows no device.
          Json shown = scope.shown_device ? Json(*scope.shown_device) : Json();
          return Json{{"Status", 0}, {"Data", {{"shown", shown}, {"automatic", scope.automatic}}}, {"Error", ""}};
        }
        // The three error kinds below come back as different statuses: kMalformed as 400, kIo as
        // 500 and kNotFound as 404.
        case 4: return fail("argument 0: want string", ErrorKind::kMalformed);
        case 5: return fail("disk on fire", ErrorKind::kIo);
        default: return fail("no method with id " + std::to_string(id), ErrorKind::kNotFound);
      }
    };
    o.assets = [this](std::string_view path) -> std::optional<frontend::Asset> {
      if (path == "/" || path == "/index.html") return frontend::Asset{kIndex, sizeof kIndex - 1, "text/html"};
      if (path == "/assets/app.js") return frontend::Asset{kScript, sizeof kScript - 1, "text/javascript"};
      if (path == shadowed_) return frontend::Asset{kScript, sizeof kScript - 1, "text/javascript"};
      return std::nullopt;
    };
    o.middleware = [](std::string_view path) -> std::optional<HttpAnswer> {
      // nullopt passes the request on to the next handler, while an answer is final even when its
      // status is 404.
      if (!path.starts_with("/mw/")) return std::nullopt;
      return HttpAnswer{path == "/mw/ok" ? 200 : 404, "image/png", "png bytes", {{"Cache-Control", "no-cache"}}};
    };
    o.on_dom_ready = [this] { ++dom_ready_; };
    o.on_window = [this](WindowAction a) -> Result<void> {
      // Fails before the push, so a refused action leaves no trace in window_actions_.
      if (a == WindowAction::kRestore) return fail("no window to restore");
      window_actions_.push_back(std::string(window_action_name(a)));
      return {};
    };
    bridge_ = MUST(Bridge::start(std::move(o)));
  }

  void TearDown() override {
    // Stopping comes first: the handlers use this fixture, and requests may be reading files in
    // the directory removed next.
    bridge_->stop();
    std::filesystem::remove_all(dir_);
  }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", bridge_->port());
    // Bounds a request the server does not answer: after 10 s without data it yields an empty
    // result, which the tests catch with ASSERT_TRUE.
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers auth() const { return {{"X-Tobrin-Token", bridge_->token()}}; }
  std::string session() const { return session_of(*bridge_); }

  httplib::Result call(int id, const std::string& body, httplib::Headers h = {}) const {
    // Empty headers stand for "use the token", so this helper cannot send a request without one.
    // Tests of missing credentials go through client() directly.
    if (h.empty()) h = auth();
    return client().Post(("/api/call/" + std::to_string(id)).c_str(), h, body, "application/json");
  }

  std::filesystem::path dir_;
  std::string shadowed_;
  std::unique_ptr<Bridge> bridge_;
  // Handlers change these counters on the server's threads while the test thread reads them, hence
  // the atomics.
  std::atomic<int> calls_{0};
  std::atomic<int> blocked_{0};
  std::atomic<int> dom_ready_{0};
  std::vector<std::string> window_actions_;
  std::promise<void> release_promise_;
  // Built from release_promise_, so it must be declared after it. Sharing the future lets many
  // blocked calls wait on one promise, and a single set_value frees them together.
  std::shared_future<void> release_ = release_promise_.get_future().share();
};

TEST_F(BridgeTest, CallByIdReturnsTheEnvelope) {
  auto r = call(1, R"([1,"a",{"k":null}])");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
  // Both sides are compared as parsed JSON, so the check does not depend on key order or spacing.
  EXPECT_EQ(Json::parse(r->body), (Json{{"Status", 0}, {"Data", Json::parse(R"([1,"a",{"k":null}])")}, {"Error", ""}}));
}

TEST_F(BridgeTest, UndispatchableCallsAnswerNon200) {
  // reaches_handler tells two kinds of refusal apart. Id 99 is well formed and fails inside
  // on_call, so the count rises by one; 99999999999 does not fit a 32-bit int and is answered 404
  // before the handler.
  struct Case {
    std::string path;
    std::string body;
    int status;
    bool reaches_handler;
  } cases[] = {
      {"/api/call/99", "[]", 404, true},         // unknown id
      {"/api/call/4", "[1]", 400, true},         // arguments that do not decode
      {"/api/call/5", "[]", 500, true},          // other dispatch failure
      {"/api/call/1", "[1,", 400, false},        // not JSON
      {"/api/call/1", R"({"a":1})", 400, false}, // not an array
      {"/api/call/1", "", 400, false},
      {"/api/call/99999999999", "[]", 404, false},
      {"/api/call/x1", "[]", 404, false},
      {"/api/call/-1", "[]", 404, false},
  };
  for (const Case& c : cases) {
    int before = calls_;
    auto r = client().Post(c.path.c_str(), auth(), c.body, "application/json");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path << " " << c.body;
    EXPECT_EQ(calls_ - before, c.reaches_handler ? 1 : 0) << c.path << " " << c.body;
  }
  auto r = call(99, "[]");
  // The handler's error text is sent as the body, so the page can show the reason.
  EXPECT_EQ(r->body, "no method with id 99");
}

TEST_F(BridgeTest, WhatThePageSaysOfACallIsItsScopeWhileItRuns) {
  struct Case {
    httplib::Headers headers;
    int status;
    Json shown;
    bool automatic;
  };
  const std::vector<Case> cases{
      {{}, 200, nullptr, false},
      {{{"X-Tobrin-Device", R"("00008030-001A2C3E0C41802E")"}}, 200, "00008030-001A2C3E0C41802E", false},
      {{{"X-Tobrin-Device", R"("")"}}, 200, "", false},  // the page shows no device
      {{{"X-Tobrin-Device", R"("Lena\u2019s \"x\"")"}}, 200, "Lena\u2019s \"x\"", false},
      {{{"X-Tobrin-Device", R"("")"}, {"X-Tobrin-Automatic", "1"}}, 200, "", true},
      {{{"X-Tobrin-Automatic", "yes"}}, 200, nullptr, false},
      {{{"X-Tobrin-Device", "00008030"}}, 400, nullptr, false},  // not a JSON string
      {{{"X-Tobrin-Device", "[1]"}}, 400, nullptr, false},
      {{{"X-Tobrin-Device", R"("A")"}, {"X-Tobrin-Device", R"("B")"}}, 400, nullptr, false},
      {{{"X-Tobrin-Automatic", "1"}, {"X-Tobrin-Automatic", "1"}}, 400, nullptr, false},
  };
  for (const Case& c : cases) {
    httplib::Headers h = auth();
    // Headers is a multimap, so insert keeps equal names side by side. The cases that send one
    // header twice rely on that.
    h.insert(c.headers.begin(), c.headers.end());
    int before = calls_;
    auto r = call(3, "[]", h);
    ASSERT_TRUE(r);
    // An ASSERT, because the lines below parse the body as an envelope, which a wrong status would
    // not carry.
    ASSERT_EQ(r->status, c.status) << r->body;
    if (c.status != 200) {
      EXPECT_EQ(calls_, before);  // refused before the handler
      continue;
    }
    auto data = Json::parse(r->body)["Data"];
    EXPECT_EQ(data["shown"], c.shown) << r->body;
    EXPECT_EQ(data["automatic"], c.automatic) << r->body;
  }
  // The scope ends with the call: the next one on the same connection says nothing.
  httplib::Client same = client();
  httplib::Headers named = auth();
  named.insert({"X-Tobrin-Device", R"("A")"});
  ASSERT_TRUE(same.Post("/api/call/3", named, "[]", "application/json"));
  auto plain = same.Post("/api/call/3", auth(), "[]", "application/json");
  ASSERT_TRUE(plain);
  // The call before it named device "A". A scope left in place on the server would show up here as
  // "A" instead of null.
  EXPECT_TRUE(Json::parse(plain->body)["Data"]["shown"].is_null());
}

TEST_F(BridgeTest, RefusesWithoutTheRightTokenHostOrOrigin) {
  const std::string t = bridge_->token();
  std::string wrong = t;
  // Changes one character and keeps the length: a leading 'a' becomes 'b', anything else becomes
  // 'a'. The result therefore differs from the token, and a length check alone could not refuse
  // it.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  const std::string host = "127.0.0.1:" + std::to_string(bridge_->port());
  const std::string cookie = bridge_->cookie_name();
  const std::string s = session();
  // Session value and token are equally long, so the case that puts the API token in the cookie is
  // refused for its content and not its size.
  ASSERT_EQ(s.size(), t.size());
  std::string wrong_session = s;
  wrong_session[0] = wrong_session[0] == 'a' ? 'b' : 'a';
  const std::string own = cookie + "=" + s;
  // Most rows take a request that would pass and change one thing. The token header is accepted
  // without a fetch site, whereas the cookie needs exactly one, either "same-origin" or "none". A
  // right value under another port's cookie name counts as no cookie.
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no token", {}, 403},
      {"wrong header token", {{"X-Tobrin-Token", wrong}}, 403},
      {"short header token", {{"X-Tobrin-Token", t.substr(1)}}, 403},
      {"wrong cookie", {{"Cookie", cookie + "=" + wrong_session}, {"Sec-Fetch-Site", "same-origin"}}, 403},
      {"cookie of another port", {{"Cookie", "tobrin_1=" + s}, {"Sec-Fetch-Site", "same-origin"}}, 403},
      {"cookie holding the API token", {{"Cookie", cookie + "=" + t}, {"Sec-Fetch-Site", "same-origin"}}, 403},
      // The cookie reaches every port of the host; only the browser's fetch
      // site tells this origin's requests from those of another port's page.
      {"cookie from this origin", {{"Cookie", own}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"cookie from the user", {{"Cookie", own}, {"Sec-Fetch-Site", "none"}}, 200},
      {"cookie from another port", {{"Cookie", own}, {"Sec-Fetch-Site", "same-site"}}, 403},
      {"cookie from another site", {{"Cookie", own}, {"Sec-Fetch-Site", "cross-site"}}, 403},
      {"cookie without fetch site", {{"Cookie", own}}, 403},
      {"cookie with an unknown fetch site", {{"Cookie", own}, {"Sec-Fetch-Site", "same-origin, cross-site"}}, 403},
      {"cookie with two fetch sites",
       {{"Cookie", own}, {"Sec-Fetch-Site", "same-origin"}, {"Sec-Fetch-Site", "cross-site"}},
       403},
      {"foreign host", {{"X-Tobrin-Token", t}, {"Host", "evil.example"}}, 403},
      {"localhost name", {{"X-Tobrin-Token", t}, {"Host", "localhost:" + std::to_string(bridge_->port())}}, 403},
      {"other port", {{"X-Tobrin-Token", t}, {"Host", "127.0.0.1:1"}}, 403},
      {"cross origin", {{"X-Tobrin-Token", t}, {"Origin", "http://evil.example"}}, 403},
      {"null origin", {{"X-Tobrin-Token", t}, {"Origin", "null"}}, 403},
      {"own origin", {{"X-Tobrin-Token", t}, {"Origin", bridge_->origin()}}, 200},
      {"cookie among others", {{"Cookie", "a=b; " + own + "; c=d"}, {"Sec-Fetch-Site", "same-origin"}}, 200},
      {"header token", {{"X-Tobrin-Token", t}, {"Host", host}}, 200},
  };
  for (const Case& c : cases) {
    int before = calls_;
    // Posts through client() and not call(), which would swap the empty headers of the "no token"
    // row for valid ones.
    auto r = client().Post("/api/call/1", c.headers, "[]", "application/json");
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what;
    // A 403 alone would not show that the call was held back; the handler count does.
    EXPECT_EQ(calls_ - before, c.status == 200 ? 1 : 0) << c.what;
    // Pages, events and local files are guarded the same way.
    auto g = client().Get("/", c.headers);
    ASSERT_TRUE(g) << c.what;
    EXPECT_EQ(g->status, c.status) << c.what;
  }
}

TEST_F(BridgeTest, WindowControlsFromThePage) {
  struct Case {
    const char* path;
    int status;
  } cases[] = {
      {"/api/window/minimise", 204}, {"/api/window/maximise", 204}, {"/api/window/restore", 500},
      {"/api/window/quit", 204},     {"/api/window/drag", 204},    {"/api/window/close", 404},
  };
  for (const Case& c : cases) {
    auto r = client().Post(c.path, auth(), "", "text/plain");
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
  }
  // "restore" is a known action whose handler fails, which gives 500, and "close" is no action at
  // all, which gives 404. Neither is recorded. The list needs no lock here because each request is
  // answered before the next is sent.
  EXPECT_EQ(window_actions_, (std::vector<std::string>{"minimise", "maximise", "quit", "drag"}));
  auto refused = client().Post("/api/window/quit", {{"Origin", "http://evil.example"}, {"X-Tobrin-Token", bridge_->token()}}, "", "text/plain");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  // The token was right, so the foreign origin alone caused the refusal, and the action did not
  // run: the four entries are those from the loop above.
  EXPECT_EQ(window_actions_.size(), 4u);
}

TEST_F(BridgeTest, StartUrlSetsTheCookieAndRedirects) {
  auto c = client();
  auto r = c.Get(("/?token=" + bridge_->token()).c_str());
  ASSERT_TRUE(r);
  // httplib does not follow redirects unless told to, so the 302 and its cookie can be seen here.
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->get_header_value("Location"), "/");
  const std::string set_cookie = r->get_header_value("Set-Cookie");
  const std::string prefix = bridge_->cookie_name() + "=", attributes = "; HttpOnly; SameSite=Strict; Path=/";
  // Guards the substr below: with both ends present, size minus prefix minus attributes cannot
  // wrap around.
  ASSERT_TRUE(set_cookie.starts_with(prefix) && set_cookie.ends_with(attributes)) << set_cookie;
  // Another port's server gets this cookie: it must not be the API token.
  const std::string value = set_cookie.substr(prefix.size(), set_cookie.size() - prefix.size() - attributes.size());
  EXPECT_EQ(value.size(), bridge_->token().size());
  EXPECT_EQ(value.find_first_not_of("0123456789abcdef"), std::string::npos) << value;
  EXPECT_NE(value, bridge_->token());
  // session() opens the start URL a second time. An equal value means that opening it again leaves
  // a page that holds the first cookie working.
  EXPECT_EQ(session(), value) << "one value per run";
  EXPECT_EQ(bridge_->start_url(), bridge_->origin() + "/?token=" + bridge_->token());
  EXPECT_EQ(bridge_->origin(), "http://127.0.0.1:" + std::to_string(bridge_->port()));
  EXPECT_GE(bridge_->token().size(), 32u);

  // A browser sends back only the name and value, so everything from the first ';' is cut off.
  auto page = c.Get("/", {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}, {"Sec-Fetch-Site", "none"}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, reinterpret_cast<const char*>(kIndex));

  auto bad = c.Get("/?token=0123");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 403);
  // A wrong token must not hand out a session, since the cookie alone opens pages and calls.
  EXPECT_FALSE(bad->has_header("Set-Cookie"));
}

TEST_F(BridgeTest, TokensDifferPerLaunch) {
  BridgeOptions o;
  o.on_call = [](int, const Json&) -> Result<Json> { return Json(); };
  o.assets = [](std::string_view) { return std::optional<frontend::Asset>(); };
  // Runs beside the fixture's bridge, so both hold a port at the same time and the two numbers
  // must differ.
  auto other = MUST(Bridge::start(std::move(o)));
  EXPECT_NE(other->token(), bridge_->token());
  EXPECT_NE(session_of(*other), session());
  EXPECT_NE(other->port(), bridge_->port());
}

// Reads an event stream until `want` events arrived; returns (name, data) pairs.
std::vector<std::pair<std::string, std::string>> read_events(int port, const std::string& token, std::size_t want) {
  httplib::Client c("127.0.0.1", port);
  // A stream that stays silent for 20 s ends the read. The caller then gets a short list, which
  // fails its comparison instead of hanging the test.
  c.set_read_timeout(20, 0);
  std::vector<std::pair<std::string, std::string>> events;
  std::string buf;
  std::string name;
  c.Get("/api/events", {{"X-Tobrin-Token", token}}, [&](const char* data, std::size_t len) {
    // Data arrives in pieces that need not end at a line. "event: od" followed by "d\ndata: 1\n"
    // stays in buf until the newline comes and then yields ("odd", "1").
    buf.append(data, len);
    std::size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      // The name is kept until the data line, which completes the pair. The offsets 7 and 6 are
      // the lengths of "event: " and "data: ".
      if (line.starts_with("event: ")) name = line.substr(7);
      if (line.starts_with("data: ")) events.emplace_back(name, line.substr(6));
    }
    // Returning false makes httplib give up the request, which closes the stream. If the last
    // piece held several events, the list can be longer than `want`.
    return events.size() < want;
  });
  return events;
}

std::string percent_encode_spaces(const std::string& path) {
  std::string out;
  // Replaces spaces only: "a b.PNG" becomes "a%20b.PNG". A percent sign or other reserved
  // character in the path stays as it is.
  for (char c : path) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

void wait_for(const std::function<bool()>& cond) {
  // Gives up after 10 s without reporting it, so a caller must check the condition again
  // afterwards. The condition runs at least once and may have side effects.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!cond() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
}

TEST_F(BridgeTest, EventsReachEveryOpenPageInOrder) {
  const int n = 50;
  auto a = std::async(std::launch::async, read_events, bridge_->port(), bridge_->token(), n);
  auto b = std::async(std::launch::async, read_events, bridge_->port(), bridge_->token(), n);
  // Emitting starts once both readers count as open, so the expected list can begin with event 0
  // for both.
  wait_for([&] { return bridge_->open_pages() == 2; });
  ASSERT_EQ(bridge_->open_pages(), 2u);
  // The text holds a real line break, which dump() writes as a backslash and an n. The payload
  // thus stays on one data line, as read_events expects.
  for (int i = 0; i < n; ++i) bridge_->emit(i % 2 ? "odd" : "even", Json{{"i", i}, {"s", "line\nbreak"}});

  std::vector<std::pair<std::string, std::string>> want;
  for (int i = 0; i < n; ++i) want.emplace_back(i % 2 ? "odd" : "even", Json{{"i", i}, {"s", "line\nbreak"}}.dump());
  EXPECT_EQ(a.get(), want);
  EXPECT_EQ(b.get(), want);
  // The callback runs once for each opened stream, and two were opened.
  wait_for([&] { return dom_ready_ == 2; });
  EXPECT_EQ(dom_ready_, 2);
  // Pages that went away are forgotten once their stream breaks.
  bridge_->emit("after", Json(1));
  // The condition itself emits a probe at every poll, since a closed stream is noticed when
  // something is written to it. Waiting alone might leave open_pages() at its old value.
  wait_for([&] {
    bridge_->emit("probe", Json(1));
    return bridge_->open_pages() == 0;
  });
  EXPECT_EQ(bridge_->open_pages(), 0u);
}

TEST_F(BridgeTest, EncodedPayloadsGoOutByteForByteAndOnesWithALineBreakAreDropped) {
  // Four events are emitted but three awaited, because the one with a line break is dropped.
  auto page = std::async(std::launch::async, read_events, bridge_->port(), bridge_->token(), 3);
  wait_for([&] { return bridge_->open_pages() == 1; });
  ASSERT_EQ(bridge_->open_pages(), 1u);
  bridge_->emit_json_text("text", R"({"b":1,"a":"\u003c","c":1.50})");
  // Valid JSON, but its line break falls between tokens and would cut the data line in two. The
  // events after it show that a drop leaves the stream usable.
  bridge_->emit_json_text("broken", "{\"a\":\r\n1}");
  bridge_->emit("object", Json{{"i", 1}});
  bridge_->emit_json_text("text", "[-0,null]");
  const std::vector<std::pair<std::string, std::string>> want = {
      {"text", R"({"b":1,"a":"\u003c","c":1.50})"}, {"object", R"({"i":1})"}, {"text", "[-0,null]"}};
  EXPECT_EQ(page.get(), want);
}

TEST(BridgeDomReady, EventsEmittedOnDomReadyReachTheNewPage) {
  Bridge* self = nullptr;
  BridgeOptions o;
  o.on_call = [](int, const Json&) -> Result<Json> { return Json(); };
  o.assets = [](std::string_view) { return std::optional<frontend::Asset>(); };
  // self is null until start() has returned. The callback uses it when a page opens its event
  // stream, so no page may connect before self is set below.
  o.on_dom_ready = [&self] { self->emit("dirveInstall", Json{{"key", "dirveInstall"}}); };
  auto bridge = MUST(Bridge::start(std::move(o)));
  self = bridge.get();
  // The test emits nothing itself, so the one event awaited can only come from the callback. The
  // new stream must therefore already be registered when the callback runs.
  auto events = read_events(bridge->port(), bridge->token(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "dirveInstall");
  EXPECT_EQ(Json::parse(events[0].second), (Json{{"key", "dirveInstall"}}));
}

TEST_F(BridgeTest, ABlockedCallDoesNotStopOthers) {
  // More blocked calls and open streams than httplib's default pool has threads.
  const int blocked = 12;
  std::vector<std::future<httplib::Result>> pending;
  for (int i = 0; i < blocked; ++i) {
    // Each call runs on a thread of its own, because call() returns only when the answer is in and
    // these answers wait for the release.
    pending.push_back(std::async(std::launch::async, [this] { return call(2, "[]"); }));
  }
  auto s1 = std::async(std::launch::async, read_events, bridge_->port(), bridge_->token(), 1);
  auto s2 = std::async(std::launch::async, read_events, bridge_->port(), bridge_->token(), 1);
  // Both conditions must hold before the quick call goes out, or it might find a free thread and
  // prove nothing.
  wait_for([&] { return blocked_ == blocked && bridge_->open_pages() == 2; });
  ASSERT_EQ(blocked_, blocked);

  auto quick = std::async(std::launch::async, [this] { return call(1, "[7]"); });
  // The 5 s limit is shorter than the client's 10 s read time-out, so a stuck call fails here with
  // this message and not as an empty result.
  ASSERT_EQ(quick.wait_for(5s), std::future_status::ready) << "a quick call waited behind blocked ones";
  auto r = quick.get();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  auto page = client().Get("/assets/app.js", auth());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);

  // Comes after the quick requests, which must be answered while all 12 calls are still held.
  release_promise_.set_value();
  for (auto& p : pending) {
    auto res = p.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["Data"], "released");
  }
  // Gives each reader the one event it waits for; without it they would sit until their own read
  // time-out.
  bridge_->emit("done", Json(nullptr));
  EXPECT_EQ(s1.get().size(), 1u);
  EXPECT_EQ(s2.get().size(), 1u);
}

TEST_F(BridgeTest, ServesEmbeddedFilesBeforeLocalFiles) {
  auto js = client().Get("/assets/app.js", auth());
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->body, reinterpret_cast<const char*>(kScript));
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
  // A path the embedded files hold never reaches the disk.
  auto shadow = client().Get(shadowed_.c_str(), auth());
  // The file on disk holds "from disk", so the script's text proves that the embedded file won.
  ASSERT_TRUE(shadow);
  EXPECT_EQ(shadow->body, reinterpret_cast<const char*>(kScript));
  // A navigation to a client-side route loads the app; other API paths do not.
  auto nav_headers = auth();
  // Accepting text/html is what marks a request as a navigation. "/devices/info" is neither
  // embedded nor a file, yet it gets the index page; under "/api/" the same headers still end in
  // 404.
  nav_headers.emplace("Accept", "text/html,application/xhtml+xml");
  auto route = client().Get("/devices/info", nav_headers);
  ASSERT_TRUE(route);
  EXPECT_EQ(route->status, 200);
  EXPECT_EQ(route->body, reinterpret_cast<const char*>(kIndex));
  auto api = client().Get("/api/nothing", nav_headers);
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 404);
}

TEST_F(BridgeTest, MiddlewareAnswersFirstAndPassesTheRestOn) {
  auto ok = client().Get("/mw/ok", auth());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, "png bytes");
  EXPECT_EQ(ok->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(ok->get_header_value("Cache-Control"), "no-cache");
  auto missing = client().Get("/mw/other", auth());
  ASSERT_TRUE(missing);
  // The middleware's own 404. Had the request gone on to the local file handler, a missing file
  // would have been answered with 400.
  EXPECT_EQ(missing->status, 404);
  // Still behind the token, and what it passes on reaches the embedded files.
  auto refused = client().Get("/mw/ok");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  auto js = client().Get("/assets/app.js", auth());
  ASSERT_TRUE(js);
  EXPECT_EQ(js->body, reinterpret_cast<const char*>(kScript));
}

TEST_F(BridgeTest, LocalFileHandlerServesRegularFilesByteForByte) {
  // 3 * 65536 + 17 is 196625 bytes, so copying in 64 KiB blocks leaves a short last one. The fixed
  // seed below gives the same bytes on each run, among them zeros and values above 127.
  std::string bytes(3 * 65536 + 17, '\0');
  std::mt19937 rng(7);
  for (char& c : bytes) c = static_cast<char>(rng());
  // The space has to be decoded from %20, and the upper-case extension must still map to
  // image/png.
  const std::string png = (dir_ / "a b.PNG").string();
  // The unnamed stream is closed at the end of this statement, so the whole file is written before
  // the request asks for it.
  std::ofstream(png, std::ios::binary) << bytes;

  auto r = client().Get(percent_encode_spaces(png).c_str(), auth());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(bytes.size()));
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary strings of 192 KiB.
  EXPECT_TRUE(r->body == bytes);

  // Media elements ask for ranges.
  auto h = auth();
  // Both ends of a range count, so 65530 to 65545 is 16 bytes. They lie across offset 65536, where
  // a block boundary could be mishandled.
  h.emplace("Range", "bytes=65530-65545");
  auto part = client().Get(percent_encode_spaces(png).c_str(), h);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_TRUE(part->body == bytes.substr(65530, 16));

  const std::string other = (dir_ / "notes.unknownext").string();
  std::ofstream(other) << "x";
  auto o = client().Get(other.c_str(), auth());
  ASSERT_TRUE(o);
  // An extension with no known type falls back to the generic binary type.
  EXPECT_EQ(o->get_header_value("Content-Type"), "application/octet-stream");
}

TEST_F(BridgeTest, LocalFileHandlerRefusesWhatIsNotARegularFile) {
  const std::string fifo = (dir_ / "pipe").string();
  // Opening a pipe to read normally blocks until someone writes to it, and nobody does here. A
  // handler that simply opened it would hang, and the client would time out.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = (dir_ / "folder").string();
  std::filesystem::create_directories(folder);
  const std::string link = (dir_ / "to-zero").string();
  // The link's own name looks harmless, but its target has no end. Checking the path's text is not
  // enough; the kind of file behind it decides.
  std::filesystem::create_symlink("/dev/zero", link);

  for (const std::string& path : {fifo, folder, link, std::string("/dev/zero"), (dir_ / "missing.png").string()}) {
    auto r = client().Get(path.c_str(), auth());
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 400) << path;
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    // The message names the path. A missing file is treated like the others here, with 400 and not
    // 404.
    EXPECT_NE(r->body.find(path), std::string::npos) << r->body;
  }
}

// Sends raw bytes on a fresh connection; returns what came back until the
// server closed, went quiet for 200 ms, or sent nothing within `first`.
std::string raw_exchange(int port, const std::string& bytes, std::chrono::milliseconds first = 1500ms) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    // Not empty on purpose of the callers that accept an empty answer: a failed connect must not
    // pass for a connection the server cut.
    return "connect failed";
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  while (true) {
    pollfd p{fd, POLLIN, 0};
    // Until the first byte the wait is `first`; after that 200 ms of silence ends the read.
    // Without the short limit, a connection the server keeps open would hold the loop until the
    // server closed it.
    if (::poll(&p, 1, out.empty() ? static_cast<int>(first.count()) : 200) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

TEST_F(BridgeTest, APageThatStopsReadingIsDisconnected) {
  // Subscribe, then never read: the socket buffers fill and the backlog grows.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, because the receive buffer influences the window TCP offers. A small
  // one makes the server's writes stall after little data.
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(bridge_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string req = "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge_->port()) +
                          "\r\nX-Tobrin-Token: " + bridge_->token() + "\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  wait_for([&] { return bridge_->open_pages() == 1; });
  ASSERT_EQ(bridge_->open_pages(), 1u);
  std::atomic<bool> dropped{false};
  // The sink may be called on another thread, so it only sets an atomic. It compares the whole
  // message, so a change to that log text must be made here too.
  log::set_sink([&](const log::Record& r) {
    if (r.message == "bridge: page not reading its events; disconnected") dropped = true;
  });
  const Json big = std::string(1 << 20, 'x');
  int sent = 0;
  // Stops as soon as the drop is logged or the page is gone. Each event is a little over 1 MiB,
  // and 160 is the most that can be sent.
  for (; sent < 160 && !dropped && bridge_->open_pages() != 0; ++sent) bridge_->emit("big", big);
  // The sink refers to a local variable, so it is taken out before the test returns.
  log::set_sink(nullptr);
  // The backlog limit cuts the page off; on a slow machine the server's write
  // time-out on the stalled socket may close it first. Either way nothing
  // stays queued for it, long before 160 MiB were sent.
  EXPECT_TRUE(dropped || bridge_->open_pages() == 0) << "the backlog of a page that does not read was not bounded";
  EXPECT_LT(sent, 160);
  // Its own 20 s deadline, because wait_for would give up after 10 s and closing a stalled stream
  // can take longer.
  auto until = std::chrono::steady_clock::now() + 20s;
  while (bridge_->open_pages() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(bridge_->open_pages(), 0u);
  ::close(fd);
  // Cutting off one page must leave the server answering others.
  auto r = call(1, "[]");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(BridgeTest, HostileRequestsAreRefusedAndTheServerStaysUp) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(bridge_->port()) + "\r\n";
  const std::string token = "X-Tobrin-Token: " + bridge_->token() + "\r\n";
  // A fixed seed sends the same garbage on each run, so a failure can be repeated.
  std::mt19937 rng(11);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(rng());
  struct Case {
    const char* what;
    std::string request;
    std::string want_status;  // "" = any answer or none, as long as the server survives
  } cases[] = {
      {"no host", "GET / HTTP/1.1\r\n" + token + "\r\n", "HTTP/1.1 403"},
      {"two hosts", "GET / HTTP/1.1\r\n" + host + "Host: evil\r\n" + token + "\r\n", "HTTP/1.1 403"},
      {"nul in path", "GET /etc/hostname%00.png HTTP/1.1\r\n" + host + token + "\r\n", "HTTP/1.1 400"},
      {"bad escape", "GET /%zz HTTP/1.1\r\n" + host + token + "\r\n", ""},
      {"huge cookie", "GET / HTTP/1.1\r\n" + host + "Cookie: " + std::string(200000, 'a') + "\r\n\r\n", ""},
      {"huge body length", "POST /api/call/1 HTTP/1.1\r\n" + host + token + "Content-Length: 99999999999\r\n\r\n[]", ""},
      {"truncated", "POST /api/call/1 HTTP/1.1\r\n" + host + token + "Content-Length: 10\r\n\r\n[", ""},
      {"garbage", garbage, ""},
  };
  for (const Case& c : cases) {
    int before = calls_;
    // Sent as raw bytes because httplib's client would repair or refuse many of these requests
    // before they left.
    std::string answer = raw_exchange(bridge_->port(), c.request);
    if (!c.want_status.empty()) {
      EXPECT_TRUE(answer.starts_with(c.want_status)) << c.what << ": " << answer.substr(0, 80);
    }
    // Some rows post to a real method with a valid token. "truncated" announces 10 bytes and sends
    // one, so its body never completes and the call must not run.
    EXPECT_EQ(calls_, before) << c.what;
    // An ordinary call after each row ties a crash or a hang to the request that caused it. It
    // raises calls_, which is why `before` is read anew in each round.
    auto r = call(1, "[1]");
    ASSERT_TRUE(r) << "server gone after " << c.what;
    EXPECT_EQ(r->status, 200) << c.what;
  }
}

// A call's request with `body`, announced by its length or sent in chunks.
enum class Framing { kLength, kChunked };
// The close header makes the server end the connection after its answer, so raw_exchange need not
// wait out the silence.
std::string call_request(int port, const std::string& token, const std::string& body, Framing framing) {
  std::string r = "POST /api/call/1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Tobrin-Token: " +
                  token + "\r\nConnection: close\r\n";
  if (framing == Framing::kLength) return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  r += "Transfer-Encoding: chunked\r\n\r\n";
  // Sends pieces of up to 1000 bytes, each led by its size in hex. A body of 4096 becomes four
  // chunks marked "3e8" and one of 96 bytes marked "60".
  for (std::size_t at = 0; at < body.size(); at += 1000) {
    const std::string piece = body.substr(at, 1000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    r += size + piece + "\r\n";
  }
  // The chunk of size zero ends the body; an empty body consists of this alone.
  return r + "0\r\n\r\n";
}

TEST(BridgeBody, BodiesOverTheLimitNeverReachTheCall) {
  constexpr std::size_t kLimit = 4096;
  std::atomic<int> calls{0};
  BridgeOptions o;
  // A small limit keeps the bodies short while testing the same boundary.
  o.max_body_bytes = kLimit;
  o.on_call = [&](int, const Json& args) -> Result<Json> {
    ++calls;
    // Answers with the length of the decoded text, so the reply shows that the whole body arrived.
    return Json{{"Status", 0}, {"Data", args.at(0).get<std::string>().size()}, {"Error", ""}};
  };
  o.assets = [](std::string_view) { return std::optional<frontend::Asset>(); };
  auto bridge = MUST(Bridge::start(std::move(o)));
  // An argument array of exactly n bytes.
  auto array_of = [](std::size_t n) { return "[\"" + std::string(n - 4, 'a') + "\"]"; };
  // The rows at the limit and one byte over it pin the boundary for both framings. A chunked body
  // announces no total, so its excess is found only while reading.
  struct Case {
    const char* what;
    std::string body;
    Framing framing;
    bool accepted;
  } cases[] = {
      {"announced, at the limit", array_of(kLimit), Framing::kLength, true},
      {"announced, one byte over", array_of(kLimit + 1), Framing::kLength, false},
      {"chunked, at the limit", array_of(kLimit), Framing::kChunked, true},
      {"chunked, one byte over", array_of(kLimit + 1), Framing::kChunked, false},
      {"chunked, far over", array_of(40 * kLimit), Framing::kChunked, false},
  };
  for (const Case& c : cases) {
    const int before = calls;
    const std::string request = call_request(bridge->port(), bridge->token(), c.body, c.framing);
    const std::string answer = raw_exchange(bridge->port(), request);
    if (c.accepted) {
      EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << c.what << ": " << answer.substr(0, 80);
      // Two brackets and two quotes are not part of the text, so a body of 4096 bytes must report
      // 4092.
      EXPECT_NE(answer.find("\"Data\":" + std::to_string(c.body.size() - 4)), std::string::npos) << c.what;
    } else {
      // A refused chunked body may also end with the connection cut.
      EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 413")) << c.what << ": " << answer.substr(0, 80);
    }
    EXPECT_EQ(calls - before, c.accepted ? 1 : 0) << c.what;
  }
}

TEST_F(BridgeTest, TheDefaultLimitIsTheLargestCallBody) {
  // The fixture sets no max_body_bytes, so the default applies. Only the announced length is one
  // byte over; a single "[" is sent, which spares the test a body of that size.
  const std::string request = "POST /api/call/1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge_->port()) +
                              "\r\nX-Tobrin-Token: " + bridge_->token() +
                              "\r\nContent-Length: " + std::to_string(kMaxCallBodyBytes + 1) + "\r\n\r\n[";
  // The server gives up on the announced body after its read time-out (5 s)
  // and answers then; a browser would have sent the whole body.
  const std::string answer = raw_exchange(bridge_->port(), request, 15s);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer.substr(0, 80);
  // The message gives the limit itself and not the announced length, which is one higher.
  EXPECT_NE(answer.find("bridge: call body over " + std::to_string(kMaxCallBodyBytes) + " bytes"), std::string::npos)
      << answer;
  EXPECT_EQ(calls_, 0);
}

}  // namespace
}  // namespace tobrin::platform
