#include "platform/bridge.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "base/call_scope.h"
#include "base/content_types.h"
#include "base/log.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/thread_join.h"
#include "platform/call_args.h"
#include "platform/local_files.h"

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kTokenBytes = 32;
constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr std::size_t kPageBacklogLimit = 64u << 20;
constexpr std::size_t kStreamChunk = 64u << 10;
constexpr int kMaxCallId = 1000000;
constexpr std::string_view kApiPrefix = "/api/";

// The token's length is public; only its bytes must not leak through timing.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

// Optional white space around header items.
constexpr std::string_view kHeaderSpace = " \t";

// Every value of cookie `name` across all Cookie headers.
std::vector<std::string> cookie_values(const httplib::Request& req, std::string_view name) {
  std::vector<std::string> out;
  auto [begin, end] = req.headers.equal_range("Cookie");
  for (auto it = begin; it != end; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view pair = trim(rest.substr(0, semi), kHeaderSpace);
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      std::size_t eq = pair.find('=');
      if (eq != std::string_view::npos && trim(pair.substr(0, eq), kHeaderSpace) == name) {
        out.emplace_back(trim(pair.substr(eq + 1), kHeaderSpace));
      }
    }
  }
  return out;
}

// Browsers send a host's cookies to all of its ports, with the requests of a
// page on another port too; the cookie counts only for a request that the
// browser says this origin or the user made.
bool fetched_from_here(const httplib::Request& req) {
  if (req.get_header_value_count("Sec-Fetch-Site") != 1) return false;
  const std::string site = req.get_header_value("Sec-Fetch-Site");
  return site == "same-origin" || site == "none";
}

void answer_text(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

bool is_navigation(const httplib::Request& req) {
  if (req.get_header_value("Sec-Fetch-Mode") == "navigate") return true;
  return req.get_header_value("Accept").find("text/html") != std::string::npos;
}

enum class BodyRead { kOk, kTooLarge, kBroken };

// Reads a request body of at most `limit` bytes into `body`, into one buffer
// of the announced length. httplib's own reading grows its buffer as the
// bytes come, and takes a chunked body of any length.
BodyRead read_body(const httplib::Request& req, const httplib::ContentReader& read, std::size_t limit,
                   std::string& body) {
  const std::string announced = req.get_header_value("Content-Length");
  std::size_t length = 0;
  auto [end, err] = std::from_chars(announced.data(), announced.data() + announced.size(), length);
  if (err == std::errc() && end == announced.data() + announced.size() && length <= limit) body.reserve(length);
  bool too_large = false;
  const bool ok = read([&](const char* data, std::size_t n) {
    if (n > limit - body.size()) {
      too_large = true;
      return false;
    }
    body.append(data, n);
    return true;
  });
  if (ok) return BodyRead::kOk;
  // An announced length over the limit httplib refuses itself (its payload
  // limit is the same) and hands over nothing.
  if (too_large || (err == std::errc() && length > limit)) return BodyRead::kTooLarge;
  return BodyRead::kBroken;
}

// One open event stream.
struct Page {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> queue;
  std::size_t backlog = 0;
  bool closed = false;

  void close() {
    {
      std::lock_guard lk(mu);
      closed = true;
      queue.clear();
    }
    cv.notify_all();
  }
};

}  // namespace

struct Bridge::Shared : std::enable_shared_from_this<Bridge::Shared> {
  BridgeOptions opts;
  httplib::Server server;
  int port = 0;
  std::string token;
  std::string session;  // the cookie's value
  std::string host;
  std::string origin;
  std::string cookie;
  std::jthread listener;
  std::atomic<bool> listen_ended{false};
  std::once_flag stop_once;

  // The requests' threads, each marked done as its task ends; joined when
  // the next one starts or when this object goes, which may be on the last
  // of them (join_thread keeps that one until it has ended).
  struct Worker {
    std::jthread thread;
    bool done = false;  // under work_mu
  };
  std::mutex work_mu;
  std::condition_variable work_cv;
  std::size_t in_flight = 0;
  std::list<Worker> workers;

  mutable std::mutex pages_mu;
  std::vector<std::shared_ptr<Page>> pages;
  bool stopping = false;

  ~Shared() {
    for (Worker& w : workers) join_thread(w.thread);
    join_thread(listener);
  }

  // Runs `fn` on a new thread that keeps this object alive; counted so that
  // stop() can wait for it.
  void spawn(std::function<void()> fn) {
    auto task = std::make_shared<std::function<void()>>(std::move(fn));
    {
      std::lock_guard lk(work_mu);
      std::erase_if(workers, [](Worker& w) {
        if (w.done) w.thread.join();
        return w.done;
      });
      ++in_flight;
      auto at = workers.emplace(workers.end());
      try {
        at->thread = std::jthread([self = shared_from_this(), task, at] { self->run_task(*task, &*at); });
        return;
      } catch (const std::system_error& e) {
        // Out of threads: serve it here rather than drop the connection.
        workers.erase(at);
        log::error("bridge: cannot start a thread; running the task inline", {{"error", e.what()}});
      }
    }
    run_task(*task, nullptr);
  }

  void run_task(std::function<void()>& task, Worker* worker) {
    (void)log::run_logging_throws("bridge: task threw", task);  // logged; the answer is lost
    task = nullptr;
    {
      std::lock_guard lk(work_mu);
      --in_flight;
      if (worker != nullptr) worker->done = true;
    }
    work_cv.notify_all();
  }

  bool wait_idle(std::chrono::steady_clock::duration grace) {
    std::unique_lock lk(work_mu);
    return work_cv.wait_for(lk, grace, [&] { return in_flight == 0; });
  }

  httplib::Server::HandlerResponse authorize(const httplib::Request& req, httplib::Response& res);
  void serve_call(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read);
  void serve_events(httplib::Response& res);
  void serve_window(const httplib::Request& req, httplib::Response& res);
  void serve_static(const httplib::Request& req, httplib::Response& res);
  void setup_routes();
  void emit(std::string_view name, std::string_view json_text);
  void stop();
};

namespace {

// Serves every connection on a thread of its own. httplib's own pool has a
// fixed number of threads, and an event stream or a blocked call would hold
// one each until the others starve.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  explicit ThreadPerConnection(Bridge::Shared* shared) : shared_(shared) {}
  void enqueue(std::function<void()> fn) override { shared_->spawn(std::move(fn)); }
  void shutdown() override {
    if (!shared_->wait_idle(kStopGrace)) {
      log::warn("bridge: requests still running at stop; leaving them to finish on their own");
    }
  }

 private:
  Bridge::Shared* shared_;
};

}  // namespace

httplib::Server::HandlerResponse Bridge::Shared::authorize(const httplib::Request& req,
                                                           httplib::Response& res) {
  using HR = httplib::Server::HandlerResponse;
  auto refuse = [&](std::string_view why) {
    answer_text(res, 403, "forbidden");
    log::warn("bridge: request refused", {{"reason", std::string(why)}, {"path", req.path}});
    return HR::Handled;
  };
  if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host) {
    return refuse("host");
  }
  if (req.has_header("Origin")) {
    if (req.get_header_value_count("Origin") != 1 || req.get_header_value("Origin") != origin) {
      return refuse("origin");
    }
  }
  if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
    if (req.get_param_value_count("token") != 1 || !constant_time_equal(req.get_param_value("token"), token)) {
      return refuse("token");
    }
    res.set_header("Set-Cookie", cookie + "=" + session + "; HttpOnly; SameSite=Strict; Path=/");
    res.set_header("Cache-Control", "no-store");
    res.set_redirect("/");
    return HR::Handled;
  }
  if (req.has_header("X-Tobrin-Token")) {
    const bool ok = req.get_header_value_count("X-Tobrin-Token") == 1 &&
                    constant_time_equal(req.get_header_value("X-Tobrin-Token"), token);
    return ok ? HR::Unhandled : refuse("token");
  }
  bool ok = false;
  for (const std::string& v : cookie_values(req, cookie)) ok = constant_time_equal(v, session) || ok;
  if (!ok) return refuse("token");
  return fetched_from_here(req) ? HR::Unhandled : refuse("fetch site");
}

void Bridge::Shared::serve_call(const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& read) {
  std::string body;
  switch (read_body(req, read, opts.max_body_bytes, body)) {
    case BodyRead::kOk: break;
    case BodyRead::kTooLarge:
      return answer_text(res, 413, "bridge: call body over " + std::to_string(opts.max_body_bytes) + " bytes");
    case BodyRead::kBroken: return answer_text(res, 400, "bridge: call body could not be read");
  }
  const std::string& digits = req.matches[1].str();
  if (digits.size() > 7) return answer_text(res, 404, "bridge: unknown call id " + digits);
  int id = std::stoi(digits);
  if (id >= kMaxCallId) return answer_text(res, 404, "bridge: unknown call id " + digits);

  std::optional<Json> args = parse_call_args(body);
  // The tree holds what the call needs; the body need not stay for the call.
  std::string().swap(body);
  if (!args) return answer_text(res, 400, "bridge: call arguments must be a JSON array");
  for (const char* h : {kShownDeviceHeader, kAutomaticCallHeader}) {
    if (req.get_header_value_count(h) > 1) return answer_text(res, 400, std::string("bridge: more than one ") + h);
  }
  CallScope scope;
  if (req.has_header(kShownDeviceHeader)) {
    Json shown = Json::parse(req.get_header_value(kShownDeviceHeader), nullptr, false);
    if (!shown.is_string()) return answer_text(res, 400, std::string("bridge: ") + kShownDeviceHeader + " must be a JSON string");
    scope.shown_device = shown.get<std::string>();
  }
  scope.automatic = req.get_header_value(kAutomaticCallHeader) == "1";
  Result<JsonText> out = [&]() -> Result<JsonText> {
    ScopedCall in_call(std::move(scope));
    try {
      return opts.on_call(id, *args);
    } catch (const std::exception& e) {
      return fail(std::string("bridge: call threw: ") + e.what());
    }
  }();
  if (!out) {
    int status = 500;
    switch (out.error().root_kind()) {
      case ErrorKind::kNotFound: status = 404; break;
      case ErrorKind::kMalformed: status = 400; break;
      default: break;
    }
    if (status == 500) log::error("bridge: call failed", {{"id", digits}, {"error", out.error().text()}});
    return answer_text(res, status, out.error().text());
  }
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  // Moved, not copied: an answer can be hundreds of megabytes.
  res.body = std::move(*out).release();
  res.set_header("Content-Type", "application/json");
}

void Bridge::Shared::serve_window(const httplib::Request& req, httplib::Response& res) {
  static constexpr WindowAction kActions[] = {WindowAction::kMinimise, WindowAction::kMaximise,
                                              WindowAction::kRestore, WindowAction::kQuit,
                                              WindowAction::kStartDrag};
  const std::string word = req.matches[1].str();
  for (WindowAction a : kActions) {
    if (window_action_name(a) != word) continue;
    if (!opts.on_window) break;
    if (auto r = opts.on_window(a); !r) return answer_text(res, 500, r.error().text());
    res.status = 204;
    return;
  }
  answer_text(res, 404, "bridge: no window action " + word);
}

void Bridge::Shared::serve_events(httplib::Response& res) {
  auto page = std::make_shared<Page>();
  {
    std::lock_guard lk(pages_mu);
    if (stopping) return answer_text(res, 503, "bridge: stopping");
    pages.push_back(page);
  }
  res.set_header("Cache-Control", "no-store");
  std::weak_ptr<Shared> weak = weak_from_this();
  res.set_chunked_content_provider(
      "text/event-stream",
      [page](std::size_t, httplib::DataSink& sink) {
        std::deque<std::string> batch;
        {
          std::unique_lock lk(page->mu);
          page->cv.wait_for(lk, kHeartbeat, [&] { return !page->queue.empty() || page->closed; });
          if (page->closed) {
            lk.unlock();
            sink.done();
            return true;
          }
          batch.swap(page->queue);
          page->backlog = 0;
        }
        // A comment line keeps idle streams probed, so a closed page is noticed.
        if (batch.empty()) return sink.write(": \n\n", 4);
        for (const std::string& ev : batch) {
          if (!sink.write(ev.data(), ev.size())) return false;
        }
        return true;
      },
      [weak, page](bool) {
        page->close();
        if (auto self = weak.lock()) {
          std::lock_guard lk(self->pages_mu);
          std::erase(self->pages, page);
        }
      });
  if (opts.on_dom_ready) spawn(opts.on_dom_ready);
}

void Bridge::Shared::serve_static(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  if (path.starts_with(kApiPrefix)) return answer_text(res, 404, "bridge: no such endpoint");
  if (opts.middleware) {
    if (auto a = opts.middleware(path)) {
      for (const auto& [name, value] : a->headers) res.set_header(name, value);
      res.status = a->status;
      res.set_content(std::move(a->body), a->content_type);
      return;
    }
  }

  auto send_asset = [&res](const frontend::Asset& a) {
    const unsigned char* data = a.data;
    res.set_content_provider(a.size, std::string(a.content_type),
                             [data](std::size_t off, std::size_t len, httplib::DataSink& sink) {
                               return sink.write(reinterpret_cast<const char*>(data) + off, len);
                             });
  };
  if (auto asset = opts.assets(path)) return send_asset(*asset);

  auto file = LocalFile::open(path);
  if (!file) {
    if (file.error().root_kind() == ErrorKind::kNotFound && is_navigation(req)) {
      if (auto index = opts.assets("/")) return send_asset(*index);
    }
    res.set_header("X-Content-Type-Options", "nosniff");
    return answer_text(res, 400, local_file_error_text(path, file.error()));
  }
  std::shared_ptr<LocalFile> f = *std::move(file);
  // Status left unset: httplib answers 200, or 206 for a Range request.
  res.set_header("X-Content-Type-Options", "nosniff");
  // A file from disk is content, never part of the app: it gets no script
  // access to this origin and its bound calls.
  res.set_header("Content-Security-Policy", "sandbox");
  res.set_content_provider(
      f->size(), std::string(content_type_for(path)),
      [f](std::size_t off, std::size_t len, httplib::DataSink& sink) {
        std::vector<char> buf(std::min(len, kStreamChunk));
        auto n = f->read_at(off, buf.data(), buf.size());
        // A read error or a file that shrank ends the response early.
        if (!n || *n == 0) return false;
        return sink.write(buf.data(), *n);
      });
}

void Bridge::Shared::setup_routes() {
  server.new_task_queue = [this] { return new ThreadPerConnection(this); };
  server.set_payload_max_length(opts.max_body_bytes);
  server.set_keep_alive_timeout(2);
  server.set_keep_alive_max_count(1000);
  server.set_tcp_nodelay(true);
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return authorize(req, res); });
  server.Post(R"(/api/call/(\d+))",
              [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                serve_call(req, res, read);
              });
  server.Post(R"(/api/window/([a-z]+))",
              [this](const httplib::Request& req, httplib::Response& res) { serve_window(req, res); });
  server.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) { serve_events(res); });
  server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve_static(req, res); });
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    log::error("bridge: handler threw", {{"path", req.path}, {"error", what}});
    answer_text(res, 500, "bridge: internal error");
  });
}

void Bridge::Shared::emit(std::string_view name, std::string_view json_text) {
  if (name.find_first_of("\r\n") != std::string_view::npos) {
    log::error("bridge: event name with a line break dropped");
    return;
  }
  // A line break would end the event's data early.
  if (json_text.find_first_of("\r\n") != std::string_view::npos) {
    log::error("bridge: event payload with a line break dropped", {{"event", std::string(name)}});
    return;
  }
  std::string ev = "event: ";
  ev.append(name);
  ev.append("\ndata: ");
  ev.append(json_text);
  ev.append("\n\n");
  std::lock_guard lk(pages_mu);
  for (const auto& page : pages) {
    bool overflow = false;
    {
      std::lock_guard plk(page->mu);
      if (page->closed) continue;
      page->backlog += ev.size();
      if (page->backlog > kPageBacklogLimit) {
        overflow = true;
      } else {
        page->queue.push_back(ev);
      }
    }
    if (overflow) {
      log::warn("bridge: page not reading its events; disconnected");
      page->close();
    } else {
      page->cv.notify_all();
    }
  }
}

void Bridge::Shared::stop() {
  std::call_once(stop_once, [this] {
    std::vector<std::shared_ptr<Page>> open;
    {
      std::lock_guard lk(pages_mu);
      stopping = true;
      open = pages;
    }
    for (const auto& p : open) p->close();
    server.stop();
    // On the listener itself (a task it ran inline) the join is left to the end.
    if (listener.joinable() && listener.get_id() != std::this_thread::get_id()) listener.join();
  });
}

std::string_view window_action_name(WindowAction action) {
  switch (action) {
    case WindowAction::kMinimise: return "minimise";
    case WindowAction::kMaximise: return "maximise";
    case WindowAction::kRestore: return "restore";
    case WindowAction::kQuit: return "quit";
    case WindowAction::kStartDrag: return "drag";
  }
  return "";
}

Bridge::Bridge(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Bridge::~Bridge() { stop(); }

Result<std::unique_ptr<Bridge>> Bridge::start(BridgeOptions options) {
  if (!options.on_call) return fail("bridge: no call handler");
  if (!options.assets) return fail("bridge: no asset lookup");
  auto shared = std::make_shared<Shared>();
  shared->opts = std::move(options);
  shared->token = TRY(random_hex(kTokenBytes));
  shared->session = TRY(random_hex(kTokenBytes));
  shared->setup_routes();
  int port = shared->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return fail("bridge: cannot bind 127.0.0.1", ErrorKind::kIo);
  shared->port = port;
  shared->host = "127.0.0.1:" + std::to_string(port);
  shared->origin = "http://" + shared->host;
  shared->cookie = "tobrin_" + std::to_string(port);
  shared->listener = std::jthread([s = shared.get()] {
    if (!s->server.listen_after_bind()) log::error("bridge: server loop ended with an error");
    s->listen_ended = true;
  });
  // httplib's stop() does nothing before the accept loop runs, so a stop
  // right after start would leave the loop running forever.
  while (!shared->server.is_running()) {
    if (shared->listen_ended) return fail("bridge: server loop did not start", ErrorKind::kIo);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return std::unique_ptr<Bridge>(new Bridge(std::move(shared)));
}

int Bridge::port() const { return shared_->port; }
const std::string& Bridge::token() const { return shared_->token; }
std::string Bridge::origin() const { return shared_->origin; }
std::string Bridge::start_url() const { return shared_->origin + "/?token=" + shared_->token; }
std::string Bridge::cookie_name() const { return shared_->cookie; }
void Bridge::emit(std::string_view name, const nlohmann::ordered_json& payload) { shared_->emit(name, JsonText(payload).release()); }
void Bridge::emit_json_text(std::string_view name, std::string_view json_text) { shared_->emit(name, json_text); }
std::size_t Bridge::open_pages() const {
  std::lock_guard lk(shared_->pages_mu);
  return shared_->pages.size();
}
void Bridge::stop() { shared_->stop(); }

}  // namespace tobrin::platform
