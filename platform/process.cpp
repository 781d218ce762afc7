/*
 * Starts programs with posix_spawn and collects their exit status, so that ended children do not
 * linger as zombies. start_detached() hands the new pid to the one ChildReaper, whose watch()
 * queues it and wakes the thread. run() moves the queue into its own list, sleeps in poll and asks
 * waitpid about the children that look finished. The queue, the stop flag and the thread handle
 * are shared under mu_; the list in run() belongs to the thread alone.
 */
#include "platform/process.h"

#include <limits.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/lasting.h"
#include "base/on_exit.h"
#include "base/unique_fd.h"

extern char** environ;

namespace tobrin::platform {
namespace {

// Reaps the children start_detached() started: one thread waits for all of
// them, each through a process descriptor, beside a wake-up for new ones and
// for the stop at exit. A child with no descriptor is looked at every second.
class ChildReaper {
 public:
  static ChildReaper& get() {
    static ChildReaper& r = lasting<ChildReaper>();
    static const OnExit stop_at_exit([] { r.stop(); });
    return r;
  }

  void watch(pid_t pid) {
    std::lock_guard lock(mu_);
    if (stopped_) return;  // the process is ending; the child outlives it
    if (!wake_.valid()) wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // The C library's declaration of pidfd_open has no C linkage for C++.
    fresh_.push_back({pid, UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)))});
    // The first child starts the thread, under mu_ so that two callers cannot start two. Later
    // ones need the poke, as the thread may be asleep in a poll that does not include them.
    if (!thread_.joinable()) {
      thread_ = std::jthread([this] { run(); });
    } else {
      poke();
    }
  }

  void stop() {
    std::jthread thread;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      poke();
      // Moved out so that the join happens in the local's destructor, after mu_ is released. run()
      // takes mu_ to see stopped_, so joining under the lock would deadlock.
      thread = std::move(thread_);
    }
  }

 private:
  struct Child {
    pid_t pid;
    UniqueFd fd;
  };

  void poke() {
    const std::uint64_t one = 1;
    if (!wake_.valid()) return;
    [[maybe_unused]] auto n = ::write(wake_.get(), &one, sizeof one);
  }

  void run() {
    std::vector<Child> children;
    std::vector<pollfd> fds;
    for (;;) {
      bool unwatched = !wake_.valid();  // nothing would wake the wait
      {
        std::lock_guard lock(mu_);
        if (stopped_) return;
        for (Child& c : fresh_) children.push_back(std::move(c));
        fresh_.clear();
      }
      // Rebuilt each round: slot 0 is the wake-up and children[k] sits in slot k + 1, so three
      // children make four entries.
      fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
      for (const Child& c : children) {
        fds.push_back({c.fd.get(), POLLIN, 0});
        unwatched = unwatched || !c.fd.valid();
      }
      if (::poll(fds.data(), fds.size(), unwatched ? 1000 : -1) < 0 && errno != EINTR) return;
      // Reading resets the counter, or the next poll would return at once. Pokes add up: three
      // before this read give v = 3 and one wake-up.
      if (fds[0].revents != 0) {
        std::uint64_t v;
        [[maybe_unused]] auto n = ::read(wake_.get(), &v, sizeof v);
      }
      std::erase_if(children, [&, i = std::size_t{1}](const Child& c) mutable {
        const bool ready = fds[i++].revents != 0 || !c.fd.valid();
        return ready && reaped(c.pid);
      });
    }
  }

  static bool reaped(pid_t pid) {
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    // waitpid gives 0 while the child still runs, which keeps it in the list. The pid, or -1 with
    // an error such as ECHILD, drops it.
    return r != 0;  // ended, or not ours to wait for any more
  }

  std::mutex mu_;
  UniqueFd wake_;
  std::vector<Child> fresh_;
  bool stopped_ = false;
  std::jthread thread_;
};

}  // namespace

Result<void> start_detached(const std::vector<std::string>& argv, const StartOptions& options) {
  if (argv.empty() || argv[0].empty()) return fail("start: no program", ErrorKind::kMalformed);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!options.working_folder.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
  if (options.new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);

  pid_t pid = 0;
  int rc = options.search_path ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ)
                               : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) return fail("start " + argv[0] + ": " + std::strerror(rc), ErrorKind::kIo);
  ChildReaper::get().watch(pid);
  return {};
}

Result<std::string> executable_path() {
  char buf[PATH_MAX];
  if (::realpath("/proc/self/exe", buf) == nullptr)
    return fail(std::string("executable path: ") + std::strerror(errno), ErrorKind::kIo);
  return std::string(buf);
}

}  // namespace tobrin::platform
