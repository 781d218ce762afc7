/*
 * Builds blocking streams and listeners from calls that don't block. A stream tries recv or send
 * and, when the kernel has nothing ready, waits in poll() on two descriptors: the socket and an
 * eventfd that other threads poke. The connect and accept functions hand raw descriptors to
 * FdStream::adopt, which owns them from then on. In FdStream, mu_ guards closed_, users_ and the
 * release of the descriptors, while the deadlines are atomics loaded again on each turn of a loop.
 * read and write run between enter and leave, so close() can leave the release to the last
 * operation out.
 */
#include "base/net.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace tobrin::net {
namespace {

// The largest time point doubles as "no deadline", so a caller lifts a deadline by setting
// Clock::time_point::max().
constexpr Clock::rep kNoDeadline = Clock::time_point::max().time_since_epoch().count();

// Takes the errno value as an argument because callers clean up first, and close or unlink may
// overwrite errno. ENOENT counts as refused too: a Unix path without a file means nobody is
// listening there.
Error sys_error(std::string what, int err) {
  ErrorKind kind = ErrorKind::kIo;
  if (err == ECONNREFUSED || err == ENOENT) kind = ErrorKind::kRefused;
  return Error(std::move(what) + ": " + std::strerror(err), kind);
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Adds one to the eventfd counter, which makes it readable. The result can be ignored: the write
// would fail with EAGAIN only when the counter is full, and then the descriptor is readable
// already.
void poke(int efd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(efd, &one, sizeof one);
}

// One read resets the counter to zero, so several pokes collapse into one wake-up. The descriptor
// is non-blocking, so finding the counter empty returns at once.
void drain(int efd) {
  std::uint64_t v;
  [[maybe_unused]] auto n = ::read(efd, &v, sizeof v);
}

int make_eventfd() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

// Milliseconds until `deadline` (rounded up), -1 for none, capped so a wait
// also notices cancellation of `ctx`.
int poll_ms(Clock::rep deadline, const Context* ctx) {
  int ms = -1;
  if (deadline != kNoDeadline) {
    auto left = Clock::time_point(Clock::duration(deadline)) - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    // Rounding up matters: 0.4 ms left would round down to 0 and make the caller spin until the
    // deadline. The cap keeps the value within int; a wait cut short by it just goes round the
    // caller's loop again.
    auto c = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    ms = c > 1'000'000 ? 1'000'000 : static_cast<int>(c);
  }
  if (ctx != nullptr) {
    int cms = ctx->poll_timeout_ms();
    // The shorter wait wins, with -1 meaning unbounded: ms = 5000 and cms = 100 give 100, ms = -1
    // and cms = 100 give 100, and cms = -1 leaves ms alone.
    if (cms >= 0 && (ms < 0 || cms < ms)) ms = cms;
  }
  return ms;
}

bool past(Clock::rep deadline) {
  return deadline != kNoDeadline && Clock::now().time_since_epoch().count() >= deadline;
}

Error timeout_error(std::string_view what) {
  return Error(std::string(what) + ": i/o timeout", ErrorKind::kTimeout);
}

void set_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// Finishes a non-blocking connect under ctx; closes fd on failure.
Result<std::unique_ptr<FdStream>> finish_connect(int fd, int rc, const std::string& addr,
                                                 const Context& ctx) {
  // rc and errno are those of the caller's ::connect. rc == 0 means the socket connected at once
  // and skips the loop; EINPROGRESS means the outcome is still to come.
  if (rc != 0 && errno != EINPROGRESS) {
    int err = errno;
    close_quietly(fd);
    return fail(sys_error("dial " + addr, err));
  }
  while (rc != 0) {
    if (ctx.cancelled()) {
      close_quietly(fd);
      return fail_wrap("dial " + addr, cancelled_error());
    }
    if (ctx.expired()) {
      close_quietly(fd);
      return fail_wrap("dial " + addr, deadline_error());
    }
    pollfd p{fd, POLLOUT, 0};
    int n = ::poll(&p, 1, ctx.poll_timeout_ms());
    if (n < 0 && errno == EINTR) continue;
    // A time-out of poll is not a failure by itself; the checks at the top of the loop decide
    // whether ctx has ended.
    if (n <= 0) continue;
    // Poll reports the socket ready for a failed connect as well as a successful one. SO_ERROR
    // tells them apart: 0 means connected, anything else is the errno of the attempt.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      close_quietly(fd);
      return fail(sys_error("dial " + addr, err));
    }
    rc = 0;
  }
  set_blocking(fd);
  return FdStream::adopt(fd);
}

}  // namespace

// ---- FdStream ----

FdStream::FdStream(int fd, int read_wake, int write_wake)
    : fd_(fd),
      read_wake_(read_wake),
      write_wake_(write_wake),
      read_deadline_(kNoDeadline),
      write_deadline_(kNoDeadline) {}

// The descriptor belongs to this function from the call on, so callers must not close it after a
// failure.
Result<std::unique_ptr<FdStream>> FdStream::adopt(int fd) {
  int rw = make_eventfd();
  int ww = make_eventfd();
  if (rw < 0 || ww < 0) {
    int err = errno;
    close_quietly(rw);
    close_quietly(ww);
    close_quietly(fd);
    return fail(sys_error("eventfd", err));
  }
  return std::unique_ptr<FdStream>(new FdStream(fd, rw, ww));
}

FdStream::~FdStream() {
  // With no operation in flight, close() has released everything and set the members to -1, which
  // turns the second release into a no-op.
  close();
  // No operation can be in flight once the owner destroys the stream.
  std::lock_guard lock(mu_);
  release_locked();
}

// Registers an operation. A true result keeps the descriptors open until the matching leave(),
// which is what lets read, write and wait use them without holding mu_.
bool FdStream::enter() {
  std::lock_guard lock(mu_);
  if (closed_) return false;
  ++users_;
  return true;
}

void FdStream::leave() {
  std::lock_guard lock(mu_);
  // With two operations blocked when close() runs, users_ goes 2, 1, 0, and the second leave()
  // does the release. Closing earlier could let the kernel give the same number to a new
  // descriptor while an operation still uses it.
  if (--users_ == 0 && closed_) release_locked();
}

// The caller must hold mu_. Resetting to -1 makes a repeated call harmless and tells the deadline
// setters that there is nothing left to poke.
void FdStream::release_locked() {
  close_quietly(fd_);
  close_quietly(read_wake_);
  close_quietly(write_wake_);
  fd_ = read_wake_ = write_wake_ = -1;
}

int FdStream::fd() const {
  std::lock_guard lock(mu_);
  return closed_ ? -1 : fd_;
}

void FdStream::close() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  // Set before waking anybody, so no new operation gets past enter() and the last leave() knows it
  // has to release.
  closed_ = true;
  if (users_ == 0) {
    release_locked();
    return;
  }
  ::shutdown(fd_, SHUT_RDWR);
  poke(read_wake_);
  poke(write_wake_);
}

// Unlike close(), this leaves closed_ false: the descriptor stays valid, and later operations
// still reach the kernel and get their result from it.
void FdStream::shutdown() {
  std::lock_guard lock(mu_);
  if (closed_) return;
  ::shutdown(fd_, SHUT_RDWR);
  poke(read_wake_);
  poke(write_wake_);
}

void FdStream::shutdown_write() {
  std::lock_guard lock(mu_);
  if (!closed_) ::shutdown(fd_, SHUT_WR);
}

void FdStream::set_read_deadline(Clock::time_point t) {
  // The store must come before the poke: a woken waiter loads the deadline again and would
  // otherwise go back to sleep on the old one. A poke with nobody waiting stays pending and costs
  // the next wait one extra turn.
  read_deadline_.store(t.time_since_epoch().count());
  std::lock_guard lock(mu_);
  if (read_wake_ >= 0) poke(read_wake_);
}

void FdStream::set_write_deadline(Clock::time_point t) {
  write_deadline_.store(t.time_since_epoch().count());
  std::lock_guard lock(mu_);
  if (write_wake_ >= 0) poke(write_wake_);
}

// Success means "try the call again", not that data is there: poll also sets revents for a hang-up
// or an error, and the caller's next recv or send then reports it. Call it between enter() and
// leave(), which keep both descriptors open.
Result<void> FdStream::wait(short events, const std::atomic<Clock::rep>& deadline, int wake_fd) {
  for (;;) {
    Clock::rep dl = deadline.load();
    if (past(dl)) return fail(timeout_error(events == POLLIN ? "read" : "write"));
    pollfd p[2] = {{fd_, events, 0}, {wake_fd, POLLIN, 0}};
    int n = ::poll(p, 2, poll_ms(dl, nullptr));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("poll", errno));
    }
    // Without the drain the eventfd would stay readable and poll would return at once on each
    // turn.
    if (p[1].revents != 0) drain(wake_fd);
    if (p[0].revents != 0) return {};
  }
}

Result<std::size_t> FdStream::read(std::span<std::uint8_t> buf) {
  if (!enter()) return fail("read: use of closed connection", ErrorKind::kIo);
  struct Leave {
    FdStream* s;
    ~Leave() { s->leave(); }
  } guard{this};
  // A recv of length zero returns 0, which the loop below would take for the end of the stream.
  if (buf.empty()) return std::size_t{0};
  for (;;) {
    // Checked before recv, so a passed deadline wins even when bytes are waiting; those bytes stay
    // in the socket for a later read.
    if (past(read_deadline_.load())) return fail(timeout_error("read"));
    ssize_t n = ::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0) return fail(end_of_stream_error());
    if (errno == EINTR) continue;
    // A reset by the peer is reported like an orderly close, so readers have one way to see that
    // the peer is gone.
    if (errno == ECONNRESET) return fail(end_of_stream_error());
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(sys_error("read", errno));
    TRY(wait(POLLIN, read_deadline_, read_wake_));
  }
}

Result<void> FdStream::write(ByteView data) {
  if (!enter()) return fail("write: use of closed connection", ErrorKind::kIo);
  struct Leave {
    FdStream* s;
    ~Leave() { s->leave(); }
  } guard{this};
  // Counts the bytes the kernel has taken. If send takes 4 of 10, the next call starts at offset 4
  // with 6 left. An error or time-out does not say how much was sent, so the peer may hold a
  // prefix of the data.
  std::size_t done = 0;
  while (done < data.size()) {
    if (past(write_deadline_.load())) return fail(timeout_error("write"));
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(sys_error("write", errno));
    TRY(wait(POLLOUT, write_deadline_, write_wake_));
  }
  return {};
}

// ---- connecting ----

Result<std::pair<std::unique_ptr<FdStream>, std::unique_ptr<FdStream>>> socket_pair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
    return fail(sys_error("socketpair", errno));
  // Both ends are adopted before either result is checked, so each descriptor has an owner, or is
  // closed, whichever one fails.
  auto a = FdStream::adopt(fds[0]);
  auto b = FdStream::adopt(fds[1]);
  if (!a) return fail(std::move(a).error());
  if (!b) return fail(std::move(b).error());
  return std::pair{std::move(*a), std::move(*b)};
}

namespace {
Result<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, since it would leave no room for the final zero
  // byte. That byte comes from the zeroed struct, not from the memcpy.
  if (path.empty() || path.size() >= sizeof sa.sun_path)
    return fail("unix socket path \"" + path + "\" is empty or too long");
  std::memcpy(sa.sun_path, path.data(), path.size());
  return sa;
}
}  // namespace

Result<std::unique_ptr<FdStream>> connect_unix(const std::string& path, const Context& ctx) {
  auto sa = TRY(unix_address(path));
  // EAGAIN here is a full listen queue, not a connect in progress (as it is
  // for TCP): nothing will complete, so the connect is made again, on a new
  // socket, until the caller's time runs out.
  auto wait = std::chrono::milliseconds(1);
  for (;;) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(sys_error("socket", errno));
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    if (rc == 0 || errno != EAGAIN) return finish_connect(fd, rc, "unix " + path, ctx);
    close_quietly(fd);
    if (!sleep_for(ctx, wait)) {
      if (ctx.cancelled()) return fail_wrap("dial unix " + path, cancelled_error());
      return fail_wrap("dial unix " + path + ": listen queue full", deadline_error());
    }
    // The pause doubles from 1 ms through 2, 4, 8, 16 and 32 and then stays at 50.
    wait = std::min(wait * 2, std::chrono::milliseconds(50));
  }
}

Result<std::unique_ptr<FdStream>> connect_tcp(const std::string& host, std::uint16_t port,
                                              const Context& ctx) {
  std::string addr = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) return fail("dial tcp " + addr + ": " + ::gai_strerror(gai), ErrorKind::kIo);
  // Frees the address list on every return below.
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);
  std::optional<Error> last;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      last = sys_error("socket", errno);
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    auto s = finish_connect(fd, rc, "tcp " + addr, ctx);
    if (s) return s;
    last = std::move(s).error();
    // ctx covers all addresses together, so once it has ended, trying the next one would be
    // pointless. Other failures move on, and the last one is what the caller sees.
    if (last->is_cancelled() || last->is_timeout()) break;
  }
  if (last) return fail(std::move(*last));
  return fail("dial tcp " + addr + ": no address", ErrorKind::kIo);
}

Result<std::unique_ptr<FdStream>> connect_tcp(std::string_view host_port, const Context& ctx) {
  // Searches from the right because an IPv6 host has colons of its own: "[::1]:80" gives host
  // "[::1]", then "::1" without the brackets, and port 80.
  auto colon = host_port.rfind(':');
  if (colon == std::string_view::npos)
    return fail("address \"" + std::string(host_port) + "\": missing port");
  std::string host(host_port.substr(0, colon));
  std::string_view port_text = host_port.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  // Five digits at most keep the sum at 99999 or less, so it can't overflow before the range
  // check.
  if (port_text.empty() || port_text.size() > 5) return fail("address \"" + std::string(host_port) + "\": bad port");
  for (char c : port_text) {
    if (c < '0' || c > '9') return fail("address \"" + std::string(host_port) + "\": bad port");
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return fail("address \"" + std::string(host_port) + "\": bad port");
  return connect_tcp(host, static_cast<std::uint16_t>(port), ctx);
}

// ---- listening ----

Result<std::unique_ptr<Listener>> Listener::listen_unix(const std::string& path) {
  // Checks the final path first, so the error names the caller's path. The staging name is one
  // byte longer and has to fit as well.
  TRY(unix_address(path));
  // Bound and listening under a neighbour name first, then moved into place:
  // whoever waits for the file to appear can connect at once.
  const std::string staging = path + "~";
  auto sa = TRY(unix_address(staging));
  for (const std::string* p : {&path, &staging}) {
    // lstat does not follow symlinks, and S_ISSOCK limits the removal to sockets, so a regular
    // file at the path is not unlinked here.
    struct stat st{};
    if (::lstat(p->c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(p->c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sys_error("socket", errno));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 64) != 0 ||
      ::rename(staging.c_str(), path.c_str()) != 0) {
    int err = errno;
    close_quietly(fd);
    ::unlink(staging.c_str());
    return fail(sys_error("listen unix " + path, err));
  }
  int wake = make_eventfd();
  if (wake < 0) {
    int err = errno;
    close_quietly(fd);
    ::unlink(path.c_str());
    return fail(sys_error("eventfd", err));
  }
  return std::unique_ptr<Listener>(new Listener(fd, wake, path, 0));
}

Result<std::unique_ptr<Listener>> Listener::listen_tcp(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) return fail("listen tcp " + host + ": " + ::gai_strerror(gai), ErrorKind::kIo);
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(res, ::freeaddrinfo);
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(sys_error("socket", errno));
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 64) != 0) {
    int err = errno;
    close_quietly(fd);
    return fail(sys_error("listen tcp " + host + ":" + service, err));
  }
  // Asks the kernel for the port really bound, which differs from the argument when that was 0.
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  std::uint16_t bound = ss.ss_family == AF_INET6
                            ? ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  int wake = make_eventfd();
  if (wake < 0) {
    int err = errno;
    close_quietly(fd);
    return fail(sys_error("eventfd", err));
  }
  return std::unique_ptr<Listener>(new Listener(fd, wake, "", bound));
}

Listener::~Listener() {
  close_quietly(fd_);
  close_quietly(wake_);
  // path_ is empty for TCP, where there is no file to remove.
  if (!path_.empty()) ::unlink(path_.c_str());
}

void Listener::shutdown() {
  // Stored before the poke, so an accept woken by it sees the flag. The flag is not cleared again,
  // which keeps later accepts failing.
  shut_.store(true);
  poke(wake_);
}

Result<std::unique_ptr<FdStream>> Listener::accept(const Context& ctx) {
  // A stop of ctx pokes the wake descriptor so the wait ends at once.
  std::stop_callback on_stop(ctx.token(), [this] { poke(wake_); });
  for (;;) {
    if (shut_.load()) return fail("accept: listener closed", ErrorKind::kCancelled);
    TRY(ctx.check());
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = ::poll(p, 2, poll_ms(kNoDeadline, &ctx));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error("poll", errno));
    }
    // After shutdown() the poke is left in place, so other threads blocked in accept are woken by
    // it too.
    if (p[1].revents != 0 && !shut_.load()) drain(wake_);
    if (p[0].revents == 0) continue;
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      // ECONNABORTED means that one peer gave up while queued; the listener itself is still good.
      if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
      return fail(sys_error("accept", errno));
    }
    set_blocking(fd);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // fails quietly on Unix sockets
    return FdStream::adopt(fd);
  }
}

int open_fd_count() {
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = ::readdir(d)) {
    // Skips "." and "..". With descriptors 0, 1 and 2 open, the directory takes a fourth, n
    // reaches 4 and the result is 3.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n - 1;  // the directory's own descriptor
}

}  // namespace tobrin::net
