/*
 * Starts a program with its standard input on a socket pair and its standard output on a pipe,
 * then serves both from one poll loop, so a full buffer on one side cannot block the other. The
 * loop ends when the child's output is closed; only then is the exit status awaited, under the
 * same deadline. Early returns rely on destructors: the UniqueFd objects close this side's ends,
 * and Child kills and reaps the process.
 */
#include "base/filter_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

// POSIX leaves this declaration to the program. The child receives this process's environment
// unchanged.
extern char** environ;

namespace tobrin {
namespace {

// Owns a started process; a pid above 0 means it has not been reaped. The destructor waits after
// the kill so that no zombie remains.
struct Child {
  pid_t pid = -1;
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // The child's end by the deadline: its status, or an error for a signal
  // or non-zero exit (a child still running then is killed).
  Result<void> wait(const std::string& name, std::chrono::steady_clock::time_point deadline) {
    int status = 0;
    pid_t r;
    // waitpid has no timeout, so it is polled every 2 ms; 0 means still running. On a timeout pid
    // stays set, which leaves the kill to the destructor.
    while ((r = ::waitpid(pid, &status, WNOHANG)) == 0 || (r < 0 && errno == EINTR)) {
      if (std::chrono::steady_clock::now() >= deadline) return fail(name + ": did not end within the deadline", ErrorKind::kTimeout);
      ::usleep(2000);
    }
    // Cleared before any return below, so the destructor cannot signal a number the system may
    // have given to another process.
    pid = -1;
    if (r < 0) return fail(name + ": wait: " + std::strerror(errno));
    // Must come before the exit status test: for a child killed by a signal WEXITSTATUS is 0,
    // which would pass as success.
    if (WIFSIGNALED(status)) return fail(name + ": ended by signal " + std::to_string(WTERMSIG(status)));
    if (WEXITSTATUS(status) != 0) return fail(name + ": exit status " + std::to_string(WEXITSTATUS(status)));
    return {};
  }
};

}  // namespace

Result<Bytes> run_filter(const std::vector<std::string>& argv, ByteView input, const FilterLimits& limits) {
  if (argv.empty()) return fail("filter: no program", ErrorKind::kMalformed);
  const std::string& name = argv[0];
  int in_pipe[2], out_pipe[2];
  // The input goes through a socket: send() without SIGPIPE when the child stops reading.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pipe) != 0)
    return fail(name + ": socket pair: " + std::strerror(errno), ErrorKind::kIo);
  UniqueFd in_read(in_pipe[0]), in_write(in_pipe[1]);
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail(name + ": pipe: " + std::strerror(errno), ErrorKind::kIo);
  UniqueFd out_read(out_pipe[0]), out_write(out_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the copies, while the originals close at exec. A child that kept
  // in_write would never see its input end.
  posix_spawn_file_actions_adddup2(&actions, in_read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  Child child;
  // No PATH search takes place. The error is the return value, not errno, and after a failure the
  // pid is unspecified, hence the reset to -1.
  const int rc = ::posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    child.pid = -1;
    return fail(name + ": start: " + std::strerror(rc));
  }
  // While this process held the child's output end, the read below would never report the end of
  // the output.
  in_read.reset();
  out_write.reset();
  ::fcntl(in_write.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);

  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  Bytes out;
  std::size_t sent = 0;
  if (input.empty()) in_write.reset();
  char buf[65536];
  while (out_read.valid()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(name + ": no answer within the deadline", ErrorKind::kTimeout);
    // poll skips a negative descriptor, so the slots keep their places once the input is closed.
    pollfd fds[2] = {{out_read.get(), POLLIN, 0}, {in_write.valid() ? in_write.get() : -1, POLLOUT, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return fail(name + ": poll: " + std::strerror(errno), ErrorKind::kIo);
    if (n <= 0) continue;
    if (in_write.valid() && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = ::send(in_write.get(), input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      // A child that stops reading early closes its end: its answer still counts.
      if (w < 0 && errno != EAGAIN && errno != EINTR) in_write.reset();
      // A send may take only part of the input. Closing after the last byte is the end of file
      // that a filter such as cat waits for.
      if (w > 0 && (sent += static_cast<std::size_t>(w)) == input.size()) in_write.reset();
    }
    // A closed pipe may report POLLHUP without POLLIN; read then returns 0.
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = ::read(out_read.get(), buf, sizeof buf);
      if (r == 0) {
        out_read.reset();
      } else if (r > 0) {
        // Checked before appending, so exactly max_output bytes still pass.
        if (out.size() + static_cast<std::size_t>(r) > limits.max_output)
          return fail(name + ": output larger than " + std::to_string(limits.max_output) + " bytes",
                      ErrorKind::kMalformed);
        out.insert(out.end(), buf, buf + r);
      } else if (errno != EAGAIN && errno != EINTR) {
        return fail(name + ": read: " + std::strerror(errno), ErrorKind::kIo);
      }
    }
  }
  // A child may close its output while still reading; this lets it see the end of its input and
  // finish.
  in_write.reset();
  TRY(child.wait(name, deadline));
  return out;
}

}  // namespace tobrin
