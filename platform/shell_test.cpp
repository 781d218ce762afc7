// Serve mode end to end over loopback: start URL, hooks in order, events,
// dialogs and clipboard of a machine without a display, and both ways out
// (a signal and the page's quit).
#include "platform/shell.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr unsigned char kIndex[] = "<!doctype html><p>serve</p>";

// Runs run_app() on a std::async thread and talks to it over HTTP like a browser. Hooks and calls
// arrive on other threads and note themselves through record(), so log_ is read and written under
// mu_, and log() returns a copy.
class ServeMode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // This test is about a machine without a display.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
  }

  void record(const std::string& what) {
    std::lock_guard lk(mu_);
    log_.push_back(what);
  }
  std::vector<std::string> log() {
    std::lock_guard lk(mu_);
    return log_;
  }

  // Starts run_app on its own thread; returns once the start URL is known.
  void start(std::map<std::string, std::string> env = {}) {
    ShellOptions o;
    o.mode = ShellMode::kServe;
    o.title = "Tobrin";
    // Answers from the test's own map, so a dialog script can be set for one run without touching
    // the process environment.
    o.env = [env](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      if (it == env.end()) return std::nullopt;
      return it->second;
    };
    o.assets = [](std::string_view path) -> std::optional<frontend::Asset> {
      // The size leaves out the literal's terminating NUL: the array has 28 bytes and the page 27.
      if (path == "/") return frontend::Asset{kIndex, sizeof kIndex - 1, "text/html"};
      return std::nullopt;
    };
    o.on_call = [this](const std::shared_ptr<Ui>& ui, int id, const Json& args) -> Result<Json> {
      record("call " + std::to_string(id));
      // Call 5 opens the folder dialog and returns its path; other ids echo their arguments, which
      // shows that a call's JSON makes the round trip.
      if (id == 5) return Json{{"Status", 0}, {"Data", MUST(ui->dialogs().open_directory("Select Folder"))}, {"Error", ""}};
      return Json{{"Status", 0}, {"Data", args}, {"Error", ""}};
    };
    o.on_startup = [this](const std::shared_ptr<Ui>& ui) {
      // Stored before the entry is recorded: whoever sees "startup" in the log, read under mu_,
      // also sees ui_ set.
      ui_ = ui;
      record("startup");
    };
    o.on_dom_ready = [this](const std::shared_ptr<Ui>& ui) {
      record("dom-ready");
      ui->emit("hello", Json{{"n", 1}});
    };
    o.on_shutdown = [this](const std::shared_ptr<Ui>&) { record("shutdown"); };
    std::promise<std::string> url;
    auto url_future = url.get_future();
    o.on_serving = [&url](const std::string& u) { url.set_value(u); };
    done_ = std::async(std::launch::async, [o = std::move(o)]() mutable { return run_app(std::move(o)); });
    ASSERT_EQ(url_future.wait_for(10s), std::future_status::ready);
    url_ = url_future.get();
    ASSERT_TRUE(url_.starts_with("http://127.0.0.1:"));
    port_ = std::stoi(url_.substr(17));
    token_ = url_.substr(url_.find("?token=") + 7);
    // on_startup runs on a thread of its own and on_shutdown does not wait
    // for it: the tests' orders hold once it has run.
    wait_for([this] { return !log().empty(); });
    ASSERT_EQ(log().front(), "startup");
  }

  // Gives up silently after 10 seconds, so callers must check the condition themselves afterwards.
  void wait_for(const std::function<bool()>& cond) {
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!cond() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  }

  std::mutex mu_;
  std::vector<std::string> log_;
  std::shared_ptr<Ui> ui_;
  // Declared after mu_, log_ and ui_, so it is destroyed before them. A future from std::async
  // waits for its task in the destructor, which keeps those members alive while hooks may use
  // them.
  std::future<Result<void>> done_;
  std::string url_;
  std::string token_;
  int port_ = 0;
};

TEST_F(ServeMode, PageLoadEventsAndSignalShutdown) {
  start();
  httplib::Client c("127.0.0.1", port_);
  auto landing = c.Get(url_.substr(url_.find("/?")).c_str());
  ASSERT_TRUE(landing);
  ASSERT_EQ(landing->status, 302);
  std::string cookie = landing->get_header_value("Set-Cookie");
  // Keeps the name=value pair and cuts the attributes, which do not belong in a Cookie request
  // header.
  cookie = cookie.substr(0, cookie.find(';'));
  httplib::Headers h{{"Cookie", cookie}, {"Sec-Fetch-Site", "same-origin"}};
  auto page = c.Get("/", h);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, reinterpret_cast<const char*>(kIndex));

  // Opening the event stream is the page load: on_dom_ready runs and its event arrives.
  std::string stream;
  httplib::Client sc("127.0.0.1", port_);
  sc.set_read_timeout(10, 0);
  // The stream has no end of its own, so the receiver returns false once a blank line closes the
  // first event. That cancels the request, which is why the result is not checked and the text is.
  sc.Get("/api/events", h, [&](const char* d, std::size_t n) {
    stream.append(d, n);
    return stream.find("\n\n") == std::string::npos;
  });
  EXPECT_EQ(stream, "event: hello\ndata: {\"n\":1}\n\n");

  auto r = c.Post("/api/call/1", h, "[true]", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["Data"], Json::parse("[true]"));

  wait_for([&] { return ui_ != nullptr; });
  ASSERT_NE(ui_, nullptr);
  EXPECT_FALSE(ui_->has_window());
  EXPECT_TRUE(ui_->set_title("Another title"));
  auto script = ui_->run_script("1");
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().text(), "window: not available in serve mode");
  auto clip = ui_->clipboard().set_text("x");
  ASSERT_FALSE(clip);
  EXPECT_EQ(clip.error().text(), "clipboard: no display");
  // A cancelled dialog is a success with an empty path, not an error.
  EXPECT_EQ(MUST(ui_->dialogs().save_file({"Save File", "a.log", true})), "");  // no display, no script
  auto minimise = c.Post("/api/window/minimise", h, "", "text/plain");
  ASSERT_TRUE(minimise);
  EXPECT_EQ(minimise->status, 500);

  // Goes to the whole process, so any thread may run the handler; that works because it just
  // writes to the wake pipe.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done_.get());
  auto events = log();
  // At least startup, dom-ready, call 1 and shutdown.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "startup");
  EXPECT_EQ(events.back(), "shutdown");
  EXPECT_EQ(std::count(events.begin(), events.end(), "dom-ready"), 1);
  // The server is gone once run_app returned.
  httplib::Client after("127.0.0.1", port_);
  after.set_connection_timeout(1, 0);
  EXPECT_FALSE(after.Get("/", h));
  // The Ui outlives run_app; it no longer reaches any page.
  ui_->emit("late", Json(1));
}

TEST_F(ServeMode, ScriptedDialogsAndQuitFromThePage) {
  // The process id in the name keeps test runs at the same time from sharing a script.
  const auto script = std::filesystem::temp_directory_path() / ("shell_test_" + std::to_string(::getpid()) + ".jsonl");
  std::ofstream(script) << "{\"dialog\": \"folder\", \"path\": \"/data/picked\"}\n";
  start({{std::string(kDialogScriptEnv), script.string()}});
  httplib::Client c("127.0.0.1", port_);
  // Authorises with the token in a header, where the other test trades the start URL for a cookie.
  httplib::Headers h{{"X-Tobrin-Token", token_}};
  auto r = c.Post("/api/call/5", h, "[]", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(Json::parse(r->body)["Data"], "/data/picked");

  auto quit = c.Post("/api/window/quit", h, "", "text/plain");
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 204);
  ASSERT_EQ(done_.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(done_.get());
  EXPECT_EQ(log().back(), "shutdown");
  std::filesystem::remove(script);
}

TEST(ShellOptions, RefusesWhatItCannotRun) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ShellOptions o;
  // Refused at the first check, as no call handler is set.
  EXPECT_FALSE(run_app(o));
  o.on_call = [](const std::shared_ptr<Ui>&, int, const Json&) -> Result<Json> { return Json(); };
  o.assets = [](std::string_view) { return std::optional<frontend::Asset>(); };
  o.mode = ShellMode::kWindow;
  auto r = run_app(o);
  ASSERT_FALSE(r);
  // Just the prefix is compared, because the rest depends on the build: "no display" with GTK,
  // "this build has no window support" without it.
  EXPECT_TRUE(r.error().text().starts_with("window: ")) << r.error().text();
}

}  // namespace
}  // namespace tobrin::platform
