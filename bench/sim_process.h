// The device simulator in a process of its own, for benchmarks that measure
// our clients against it: the peer's work then runs on other cores, as a
// real device's would.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "testing/devsim/scenario.h"
#include "testing/devsim/simulator.h"

namespace tobrin::bench {

class SimProcess {
 public:
  // Starts the default scenario on `socket`; `fill` prepares the simulator
  // in the child before it answers. Check started().
  SimProcess(const std::string& socket, const std::function<void(devsim::Simulator&)>& fill) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      auto sim = devsim::Simulator::start(socket, devsim::default_scenario());
      if (!sim) _exit(2);
      fill(**sim);
      char one = 1;
      (void)!::write(ready[1], &one, 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char got = 0;
    if (pid_ > 0 && ::read(ready[0], &got, 1) != 1) stop();
    ::close(ready[0]);
  }
  ~SimProcess() { stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool started() const { return pid_ > 0; }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
};

}  // namespace tobrin::bench
