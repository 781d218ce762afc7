/*
 * Exercises streams, connecting and listening against the real kernel, over socket pairs, Unix
 * socket files and loopback TCP. Tests of blocking calls start a thread, give it a few
 * milliseconds to block, then act from the main thread and join before looking at the result. Time
 * limits in the assertions are upper bounds with plenty of slack, so a loaded machine should not
 * fail them.
 */
#include "base/net.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace tobrin::net {
namespace {

using namespace std::chrono_literals;

// The process id keeps test processes running side by side apart; the tag does the same for tests
// within one process.
std::string temp_socket_path(const char* tag) {
  return (std::filesystem::temp_directory_path() /
          ("tobrin-net-" + std::to_string(::getpid()) + "-" + tag + ".sock"))
      .string();
}

TEST(FdStream, ReadsWhatThePeerWritesAndEndsCleanly) {
  auto [a, b] = MUST(socket_pair());
  ASSERT_TRUE(a->write(as_bytes("hello")));
  std::uint8_t buf[5];
  ASSERT_TRUE(read_full(*b, buf));
  EXPECT_EQ(as_chars(buf), "hello");
  // The peer's close comes after all five bytes were read, so the next read has nothing left but
  // the end of the stream.
  a->close();
  auto r = b->read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_end_of_stream());
}

TEST(FdStream, PastDeadlineFailsAtOnceEvenWithDataWaiting) {
  auto [a, b] = MUST(socket_pair());
  ASSERT_TRUE(a->write(as_bytes("x")));
  b->set_read_deadline(Clock::now() - 1s);
  std::uint8_t buf[1];
  auto r = b->read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
  // Lifts the deadline. The byte must still be there, which shows that the timed-out read did not
  // consume it.
  b->set_read_deadline(Clock::time_point::max());
  EXPECT_TRUE(b->read(buf));
}

TEST(FdStream, ReadDeadlineFires) {
  auto [a, b] = MUST(socket_pair());
  b->set_read_deadline(Clock::now() + 30ms);
  std::uint8_t buf[1];
  auto start = Clock::now();
  auto r = b->read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
  EXPECT_LT(Clock::now() - start, 2s);
}

// The three ways another thread ends a blocked read, each within a short time.
TEST(FdStream, BlockedReaderIsWokenFromAnotherThread) {
  enum class How { kPastDeadline, kShutdown, kClose };
  for (How how : {How::kPastDeadline, How::kShutdown, How::kClose}) {
    auto [a, b] = MUST(socket_pair());
    Result<std::size_t> got = 0;
    std::thread reader([&, &b = b] {
      std::uint8_t buf[8];
      got = b->read(buf);
    });
    // Gives the reader time to block. If it starts late the read still fails, as all three actions
    // last beyond the moment they are made.
    std::this_thread::sleep_for(20ms);
    auto start = Clock::now();
    switch (how) {
      // One tick after the clock's epoch: long past, and distinct from the value that means no
      // deadline.
      case How::kPastDeadline: b->set_read_deadline(Clock::time_point(Clock::duration(1))); break;
      case How::kShutdown: b->shutdown(); break;
      case How::kClose: b->close(); break;
    }
    reader.join();
    EXPECT_LT(Clock::now() - start, 500ms);
    ASSERT_FALSE(got);
    // The other two check for failure alone. After close() the error depends on whether the reader
    // had entered: end of stream if so, use of a closed connection if not.
    if (how == How::kPastDeadline) {
      EXPECT_TRUE(got.error().is_timeout());
    }
  }
}

TEST(FdStream, WriteToClosedPeerFailsWithoutSignal) {
  auto [a, b] = MUST(socket_pair());
  b->close();
  // A SIGPIPE would kill the whole test process, so reaching the expectation at all is part of the
  // check.
  Bytes big(1 << 20, 7);
  EXPECT_FALSE(a->write(big));
  EXPECT_FALSE(b->write(as_bytes("x")));  // use after close
}

TEST(FdStream, WriteDeadlineFiresWhenPeerDoesNotRead) {
  auto [a, b] = MUST(socket_pair());
  a->set_write_deadline(Clock::now() + 50ms);
  // 8 MiB is meant to exceed what the socket buffers hold, so the write takes a part, blocks, and
  // runs into its deadline.
  Bytes big(8 << 20, 1);
  auto r = a->write(big);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_timeout());
}

TEST(Net, UnixListenConnectAccept) {
  std::string path = temp_socket_path("ua");
  auto l = MUST(Listener::listen_unix(path));
  // Works on one thread because the kernel completes the connect into the listen queue before
  // accept is called.
  auto c = MUST(connect_unix(path, Context().with_timeout(1s)));
  auto s = MUST(l->accept(Context().with_timeout(1s)));
  ASSERT_TRUE(c->write(as_bytes("ping")));
  std::uint8_t buf[4];
  ASSERT_TRUE(read_full(*s, buf));
  EXPECT_EQ(as_chars(buf), "ping");
  // Closing the listener removes the file, although both connected streams are still open.
  l.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A process that waits for the socket file to appear (as the tests' simulator
// starter does) must be able to connect at once.
TEST(Net, UnixSocketFileAppearsOnlyOnceListening) {
  std::string path = temp_socket_path("appear");
  // The window between bind and listen is tiny, so one round could miss it; many rounds make a
  // wrong order likely to show.
  for (int i = 0; i < 300; ++i) {
    std::atomic<bool> go{false};
    std::thread watcher([&] {
      go = true;
      // Spins without sleeping in order to connect as soon as possible after the file appears.
      while (!std::filesystem::exists(path)) {
      }
      auto c = connect_unix(path, Context().with_timeout(1s));
      EXPECT_TRUE(c) << "round " << i << ": " << c.error().text();
    });
    while (!go) {
    }
    // The listener goes away at the end of each round and takes the file with it, so the next
    // watcher starts with no file to find.
    auto l = MUST(Listener::listen_unix(path));
    watcher.join();
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_FALSE(std::filesystem::exists(path + "~"));
}

// A daemon whose listen queue is full refuses at once (EAGAIN); every
// client still gets through once it accepts.
TEST(Net, AFullListenQueueIsWaitedOutNotTakenForAConnection) {
  std::string path = temp_socket_path("queue");
  ::unlink(path.c_str());
  // Uses raw calls because Listener fixes its backlog at 64, while this test needs a queue that 24
  // clients can fill.
  int lfd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(lfd, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", path.c_str());
  ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(::listen(lfd, 1), 0);
  constexpr int kClients = 24;
  std::jthread server([&] {
    for (int i = 0; i < kClients; ++i) {
      // 24 turns of 3 ms add up to roughly 72 ms, far below the clients' 20 s limit, so a client
      // that times out points to a real failure.
      std::this_thread::sleep_for(3ms);  // slower than the clients come
      int c = ::accept(lfd, nullptr, nullptr);
      if (c < 0) return;
      std::uint8_t b = static_cast<std::uint8_t>(i);
      (void)!::write(c, &b, 1);
      ::close(c);
    }
  });
  std::atomic<int> served{0};
  // Sized up front, and each client writes just its own slot, so the threads need no lock.
  std::vector<std::string> failures(kClients);
  {
    // The jthreads join when this scope ends, so served and failures are final when they are
    // checked below.
    std::vector<std::jthread> clients;
    for (int i = 0; i < kClients; ++i) {
      clients.emplace_back([&, i] {
        auto s = connect_unix(path, Context().with_timeout(20s));
        if (!s) {
          failures[i] = s.error().text();
          return;
        }
        std::uint8_t b = 0;
        // Reading the server's byte proves the connection was accepted; a connect that merely
        // looked successful would fail here.
        auto r = (*s)->read(std::span<std::uint8_t>(&b, 1));
        if (r && *r == 1) ++served;
        else failures[i] = r ? "nothing read" : r.error().text();
      });
    }
  }
  EXPECT_EQ(served.load(), kClients);
  for (const auto& f : failures) EXPECT_EQ(f, "");
  ::close(lfd);
  ::unlink(path.c_str());
}

TEST(Net, TcpLoopbackOnFreePort) {
  auto l = MUST(Listener::listen_tcp("127.0.0.1", 0));
  ASSERT_NE(l->port(), 0);
  auto c = MUST(connect_tcp("127.0.0.1:" + std::to_string(l->port()), Context().with_timeout(1s)));
  auto s = MUST(l->accept(Context().with_timeout(1s)));
  ASSERT_TRUE(s->write(as_bytes("pong")));
  std::uint8_t buf[4];
  ASSERT_TRUE(read_full(*c, buf));
  EXPECT_EQ(as_chars(buf), "pong");
}

TEST(Net, ConnectFailuresHaveKinds) {
  // No file exists at this path, so connect gives ENOENT, which counts as refused.
  auto r = connect_unix(temp_socket_path("missing"), Context().with_timeout(1s));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_kind(), ErrorKind::kRefused);

  // Binds a free port and releases it again, which yields a number on which most likely nobody
  // listens.
  auto l = MUST(Listener::listen_tcp("127.0.0.1", 0));
  std::uint16_t port = l->port();
  l.reset();
  auto t = connect_tcp("127.0.0.1", port, Context().with_timeout(1s));
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().root_kind(), ErrorKind::kRefused);
  EXPECT_NE(t.error().text().find("127.0.0.1"), std::string::npos);

  // In turn: no colon, an empty port, five digits above 65535, and a character that is not a
  // digit. Each is rejected while parsing, before any name lookup.
  for (const char* bad : {"nohost", "h:", "h:99999", "h:1x"}) {
    EXPECT_FALSE(connect_tcp(std::string_view(bad), Context().with_timeout(1s))) << bad;
  }
}

TEST(Net, AcceptEndsPromptlyOnStopAndShutdown) {
  auto l = MUST(Listener::listen_tcp("127.0.0.1", 0));
  std::stop_source stop;
  // Has no deadline, so the stop request is the one thing that can end this accept.
  Context ctx(stop.get_token(), Clock::time_point::max());
  Result<std::unique_ptr<FdStream>> got = fail("unset");
  std::thread t([&] { got = l->accept(ctx); });
  std::this_thread::sleep_for(20ms);
  auto start = Clock::now();
  stop.request_stop();
  t.join();
  EXPECT_LT(Clock::now() - start, 500ms);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is_cancelled());

  // Reuses the same listener: a stopped context ends one accept and leaves the listener usable,
  // while shutdown() ends it for good.
  std::thread t2([&] { got = l->accept(Context()); });
  std::this_thread::sleep_for(20ms);
  l->shutdown();
  t2.join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(l->accept(Context()));  // stays shut
}

TEST(Net, NoDescriptorLeftBehind) {
  // Taken before anything is opened, so the final count must match it exactly.
  int before = open_fd_count();
  {
    std::string path = temp_socket_path("leak");
    auto l = MUST(Listener::listen_unix(path));
    auto c = MUST(connect_unix(path, Context().with_timeout(1s)));
    auto s = MUST(l->accept(Context().with_timeout(1s)));
    auto p = MUST(socket_pair());
    std::thread reader([&] {
      std::uint8_t buf[1];
      (void)s->read(buf);  // blocks until the close wakes it; how it ends is the test's other half
    });
    std::this_thread::sleep_for(10ms);
    // The reader is still counted as in flight here, so the descriptors are released by its
    // leave() and not by close(). A missed release would show up in the final count.
    s->close();  // while the reader is blocked
    reader.join();
  }
  EXPECT_EQ(open_fd_count(), before);
}

}  // namespace
}  // namespace tobrin::net
