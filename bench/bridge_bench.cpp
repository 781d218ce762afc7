// The bridge's own cost. Median latency, on one keep-alive connection, of
//   - a trivial bound call (POST /api/call/0, the configuration check) over the bridge,
//   - one event from emit() until the page's event stream has it,
// each beside a bare HTTP round trip on the same server (GET of a tiny
// embedded file through the same token, Host and Origin checks); and the
// growth of resident memory during one call whose body is 64 MiB (a text
// argument, the way the page sends rows back for an export).
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "i18n/catalogue.h"
#include "core/config.h"
#include "bench/bench_report.h"
#include "bench/raw_socket.h"
#include "platform/bridge.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tobrin;

// The server ends a keep-alive connection after 1000 requests; each timed
// phase stays below that on a connection of its own.
constexpr int kWarmup = 100;
constexpr int kRounds = 800;
constexpr int kEventRounds = 2000;

const unsigned char kPing[] = "ok";

constexpr std::size_t kLargeBody = 64u << 20;
// WriteClipboard: its argument is decoded in full before the call finds no window.
constexpr int kLargeCallId = 12;

double median_us(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
std::vector<double> time_rounds(int rounds, F&& f) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(rounds));
  for (int i = 0; i < kWarmup + rounds; ++i) {
    auto t0 = Clock::now();
    f();
    double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    if (i >= kWarmup) out.push_back(us);
  }
  return out;
}

// Sends one call of kLargeBody bytes from a buffer made beforehand (so that
// only the server's side grows) and returns the growth of the peak resident
// size in MiB, or a negative number when the exchange failed.
double large_call_peak_mib(int port, const std::string& token) {
  // Built in place: a temporary copy would raise the peak before the call.
  std::string body;
  body.reserve(kLargeBody);
  body.append("[\"").append(kLargeBody - 4, 'a').append("\"]");
  std::string head = "POST /api/call/" + std::to_string(kLargeCallId) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(port) + "\r\nX-Tobrin-Token: " + token +
                     "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n\r\n";
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const long base = bench::resident_kib();
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            bench::send_all(fd, head.data(), head.size()) && bench::send_all(fd, body.data(), body.size());
  std::string answer;
  char buf[4096];
  for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  if (!ok || !answer.starts_with("HTTP/1.1 200")) return -1;
  return static_cast<double>(bench::peak_resident_kib() - base) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const bench::Filter filter(argc, argv, "bridge");
  if (!filter.wants_any({"bridge_call", "bridge_event", "bridge_call_64mib_peak"})) return 0;
  MUST(i18n::load_message_bundle());
  auto dir = std::filesystem::temp_directory_path() / ("tobrin-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto store = std::make_shared<core::ConfigStore>(dir / "config.yaml");
  store->set(std::string(core::kDataPathKey), dir.string());
  store->set_integer(core::kConfigVersionKey, 2);
  core::set_config_store(store);

  app::AppOptions options;
  auto services = MUST(app::BoundServices::create(options));

  platform::BridgeOptions bo;
  bo.on_call = [&](int id, const nlohmann::json& args) { return services->table().call(id, args); };
  bo.assets = [](std::string_view path) -> std::optional<frontend::Asset> {
    if (path == "/ping") return frontend::Asset{kPing, 2, "text/plain"};
    return std::nullopt;
  };
  auto bridge = platform::Bridge::start(std::move(bo));
  if (!bridge) {
    std::fprintf(stderr, "bridge: %s\n", bridge.error().text().c_str());
    return 1;
  }
  auto& b = **bridge;
  httplib::Headers auth = {{"X-Tobrin-Token", b.token()}};
  // First, while the peak resident size is still that of the start.
  const double large_mib = large_call_peak_mib(b.port(), b.token());
  if (large_mib < 0) {
    std::fprintf(stderr, "the large call failed\n");
    return 1;
  }

  httplib::Client get_cli("127.0.0.1", b.port());
  get_cli.set_keep_alive(true);
  get_cli.set_tcp_nodelay(true);  // as browsers do
  auto bare = time_rounds(kRounds, [&] {
    auto r = get_cli.Get("/ping", auth);
    if (!r || r->status != 200) std::abort();
  });
  httplib::Client post_cli("127.0.0.1", b.port());
  post_cli.set_keep_alive(true);
  post_cli.set_tcp_nodelay(true);
  auto call = time_rounds(kRounds, [&] {
    auto r = post_cli.Post("/api/call/0", auth, std::string("[]"), "application/json");
    if (!r || r->status != 200) std::abort();
  });

  // Events: a page's stream on its own thread; the main thread emits and
  // waits until the stream has delivered that event.
  std::mutex mu;
  std::condition_variable cv;
  long long seen = -1;
  std::atomic<bool> stop{false};
  std::thread page([&] {
    httplib::Client es("127.0.0.1", b.port());
    es.set_read_timeout(60, 0);
    std::string buf;
    es.Get("/api/events", auth, [&](const char* data, std::size_t len) {
      buf.append(data, len);
      std::size_t pos;
      while ((pos = buf.find("\n\n")) != std::string::npos) {
        std::string ev = buf.substr(0, pos);
        buf.erase(0, pos + 2);
        auto d = ev.find("data: ");
        if (d == std::string::npos) continue;
        auto j = nlohmann::json::parse(ev.substr(d + 6), nullptr, false);
        if (!j.is_object() || !j.contains("seq")) continue;
        {
          std::lock_guard lock(mu);
          seen = j["seq"].get<long long>();
        }
        cv.notify_all();
      }
      return !stop.load();
    });
  });
  auto open_deadline = Clock::now() + std::chrono::seconds(10);
  while (b.open_pages() == 0 && Clock::now() < open_deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (b.open_pages() == 0) {
    std::fprintf(stderr, "event stream did not open\n");
    return 1;
  }
  long long seq = 0;
  auto event = time_rounds(kEventRounds, [&] {
    long long want = ++seq;
    b.emit("bench", nlohmann::json{{"seq", want}});
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen >= want; })) std::abort();
  });
  stop = true;
  b.emit("bench", nlohmann::json{{"seq", -1}});  // wakes the stream so it sees stop
  b.stop();
  page.join();

  double bare_us = median_us(bare), call_us = median_us(call), event_us = median_us(event);
  bench::report("bridge_call", {call_us, "us"}, bench::Figure{bare_us, "us"}, bench::Better::kLower);
  bench::report("bridge_event", {event_us, "us"}, bench::Figure{bare_us, "us"}, bench::Better::kLower);
  bench::report("bridge_call_64mib_peak", {large_mib, "MiB"}, std::nullopt, bench::Better::kLower);
  std::printf("# bridge adds %.1f us to a call, an event takes %.1f us (bare round trip %.1f us)\n",
              call_us - bare_us, event_us, bare_us);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
