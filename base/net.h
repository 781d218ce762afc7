// Sockets: the one place that wraps them. Unix and TCP connect / listen /
// accept, socket pairs, and FdStream, a blocking Stream with poll() deadlines.
//
// Blocking and waking: every read, write and accept blocks until it can make
// progress or its deadline passes (kTimeout). Setting a deadline from another
// thread wakes a blocked operation at once, so a deadline in the past is how a
// blocked reader is woken. shutdown() ends both directions: a blocked read
// fails with kEndOfStream, a blocked write with kIo. close() may be called
// while another thread is blocked in the same stream: it shuts the socket
// down, wakes that thread, and the descriptor is released when the last
// operation in flight returns (never while one still uses the number).
//
// Errors: refused connects have kind kRefused, time-outs kTimeout, a context
// stop kCancelled, other system failures kIo; messages name the address.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"

namespace tobrin::net {

class FdStream final : public Stream {
 public:
  // Takes ownership of a connected stream socket. Fails only when the
  // wake-up descriptors cannot be made (the fd is closed then).
  static Result<std::unique_ptr<FdStream>> adopt(int fd);
  ~FdStream() override;
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;

  // At least one byte, kEndOfStream on an orderly close by the peer.
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  // Every byte or an error; a write to a closed peer fails (no SIGPIPE).
  Result<void> write(ByteView data) override;
  // Idempotent; see the header comment for a concurrent blocked operation.
  void close() override;
  void set_read_deadline(Clock::time_point t) override;
  void set_write_deadline(Clock::time_point t) override;

  // Ends both directions without releasing the descriptor; wakes waiters.
  void shutdown();
  // Ends our sending direction only (the peer then reads end of stream).
  void shutdown_write();
  // The descriptor, or -1 after close(); for setsockopt-style tweaks only.
  int fd() const;

 private:
  FdStream(int fd, int read_wake, int write_wake);
  // Waits until `fd_` is ready for `events` or the deadline passes.
  Result<void> wait(short events, const std::atomic<Clock::rep>& deadline, int wake_fd);
  bool enter();
  void leave();
  void release_locked();

  mutable std::mutex mu_;
  int fd_;
  int read_wake_;   // eventfd poked when the read deadline changes
  int write_wake_;  // eventfd poked when the write deadline changes
  int users_ = 0;   // operations in flight
  bool closed_ = false;
  std::atomic<Clock::rep> read_deadline_;
  std::atomic<Clock::rep> write_deadline_;
};

using StreamPtr = std::unique_ptr<Stream>;

// A connected pair of Unix stream sockets (for in-process peers).
Result<std::pair<std::unique_ptr<FdStream>, std::unique_ptr<FdStream>>> socket_pair();

// Connects to a Unix stream socket at `path`, bounded by ctx.
Result<std::unique_ptr<FdStream>> connect_unix(const std::string& path, const Context& ctx);
// Connects to host:port (numeric or resolvable host), bounded by ctx.
Result<std::unique_ptr<FdStream>> connect_tcp(const std::string& host, std::uint16_t port,
                                              const Context& ctx);
// Splits "host:port" or "[v6]:port" and connects.
Result<std::unique_ptr<FdStream>> connect_tcp(std::string_view host_port, const Context& ctx);

// A listening socket. accept() blocks until a peer arrives, ctx ends, or
// shutdown() is called from another thread (then it fails with kCancelled).
class Listener {
 public:
  // Binds a Unix socket at `path`, replacing a stale socket file; the file
  // appears already listening and is removed again when the listener closes.
  static Result<std::unique_ptr<Listener>> listen_unix(const std::string& path);
  // Binds host:port; port 0 picks a free port (see port()).
  static Result<std::unique_ptr<Listener>> listen_tcp(const std::string& host, std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  Result<std::unique_ptr<FdStream>> accept(const Context& ctx);
  // Wakes a blocked accept for good; later accepts fail at once.
  void shutdown();
  std::uint16_t port() const { return port_; }
  const std::string& path() const { return path_; }

 private:
  Listener(int fd, int wake, std::string path, std::uint16_t port)
      : fd_(fd), wake_(wake), path_(std::move(path)), port_(port) {}
  int fd_;
  int wake_;
  std::string path_;
  std::uint16_t port_;
  std::atomic<bool> shut_{false};
};

// Number of open descriptors of this process (for leak checks in tests).
int open_fd_count();

}  // namespace tobrin::net
