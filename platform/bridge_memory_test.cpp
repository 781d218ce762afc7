// The heap a large call costs the bridge. This binary counts every block of
// the global operator new, so it holds only this test.
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "platform/bridge.h"

namespace {

// Heap bytes held now, measured by malloc_usable_size, which may exceed the size asked for. Both
// hooks use the same measure, so a block takes off what it added.
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* counted(std::size_t n) {
  // malloc(0) may return null, which the next line would report as out of memory.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const std::int64_t live = g_live += static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t peak = g_peak.load();
  // A failed exchange reloads peak, so the loop ends once this value is stored or another thread
  // has stored a higher one. With live 90 and peak 70, a rival store of 100 makes the exchange
  // fail and the loop stop.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  g_live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace tobrin::platform {
namespace {

using Json = nlohmann::json;

bool send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

TEST(BridgeMemory, ALargeCallCostsItsBodyAndOneCopy) {
  constexpr std::size_t kText = 16u << 20;
  std::atomic<std::size_t> received{0};
  BridgeOptions o;
  o.on_call = [&](int, const Json& args) -> Result<JsonText> {
    // get_ref reads the text in place, so the handler adds no copy to the peak.
    received = args.at(0).get_ref<const std::string&>().size();
    return JsonText(nlohmann::ordered_json{{"Status", 0}, {"Data", nullptr}, {"Error", ""}});
  };
  o.assets = [](std::string_view) { return std::optional<frontend::Asset>(); };
  auto bridge = MUST(Bridge::start(std::move(o)));

  // A payload of rows as the page sends it: JSON text inside a text.
  std::string body;
  // The loop overshoots kText by less than one 18-byte row, so 64 spare bytes also cover the
  // closing quote and bracket.
  body.reserve(kText + 64);
  body.append("[\"");
  while (body.size() < kText) body.append("{\\\"k\\\":\\\"value\\\"},");
  body.append("\"]");
  std::string request = "POST /api/call/1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(bridge->port()) +
                        "\r\nX-Tobrin-Token: " + bridge->token() + "\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n";
  request.reserve(request.size() + body.size());
  request.append(body);
  const std::size_t body_size = body.size();
  // Swapping with a temporary gives the buffer back, which clear() need not do.
  std::string().swap(body);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(bridge->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The client's request is already on the heap here, so it is in both base and peak and cancels
  // out.
  const std::int64_t base = g_live.load();
  // Drops the higher mark left by holding body and request together.
  g_peak = base;
  ASSERT_TRUE(send_all(fd, request));
  char buf[4096];
  std::string answer;
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  // A row is 18 bytes sent and 14 decoded, so body plus text come to about 1.78; a second text
  // makes 2.56, a second body 2.78.
  const double growth = static_cast<double>(g_peak.load() - base) / static_cast<double>(body_size);

  ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
  EXPECT_GT(received, kText * 3 / 4);
  // The body and the decoded text, each held once. A buffer grown by
  // doubling or a second copy of either goes past this.
  EXPECT_LT(growth, 2.5) << "peak heap growth " << growth << " times the body";
}

}  // namespace
}  // namespace tobrin::platform
