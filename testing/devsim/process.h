// The simulator executable (tobrin-devsim) as a child process, for tests and
// benchmarks that need the device side outside their own process (the
// tunnel's network stack is one per process; a benchmark should not share its
// process with the peer it measures). Header-only; test and bench code only.
//
// Starting forks and execs `exe --socket S [--scenario F] [extra...]` and blocks up to
// about 5 s until the socket takes connections; running() tells whether it came up. The
// child is sent SIGTERM when its parent dies, even one that aborts. stop()
// (and the destructor) sends SIGTERM and waits for the child.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::devsim::testing {

class DevsimProcess {
 public:
  // An empty `scenario` runs the simulator's default scenario; `extra` are
  // more options (e.g. {"--journal", path}).
  DevsimProcess(std::string exe, std::string socket, std::string scenario = "", std::vector<std::string> extra = {})
      : exe_(std::move(exe)), socket_(std::move(socket)) {
    std::vector<std::string> args = {exe_, "--socket", socket_};
    if (!scenario.empty()) args.insert(args.end(), {"--scenario", std::move(scenario)});
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) _exit(1);
      ::execv(exe_.c_str(), argv.data());
      _exit(127);
    }
    for (int i = 0; pid_ > 0 && i < 500 && !accepts(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The socket file appears at bind(), before the simulator listens: only a
  // connection that goes through shows it is up.
  bool accepts() const {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socket_.size() >= sizeof addr.sun_path) return std::filesystem::exists(socket_);
    socket_.copy(addr.sun_path, socket_.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool up = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return up;
  }
  DevsimProcess(const DevsimProcess&) = delete;
  DevsimProcess& operator=(const DevsimProcess&) = delete;
  ~DevsimProcess() { stop(); }

  // SIGTERM and wait; the exit status, or -1 when it did not exit normally
  // (or was stopped already).
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool running() const { return pid_ > 0 && std::filesystem::exists(socket_); }
  const std::string& exe() const { return exe_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string exe_;
  std::string socket_;
  pid_t pid_ = -1;
};

// tobrin-devsim of the build tree a benchmark runs from
// (<build>/bench/x_bench → <build>/testing/devsim/tobrin-devsim).
inline std::string devsim_beside_bench() {
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe");
  return (self.parent_path().parent_path() / "testing/devsim/tobrin-devsim").string();
}

}  // namespace tobrin::devsim::testing
