// tobrin-devsim --socket PATH [--scenario FILE] [--backup-record DIR] [--unback-fails] [--journal FILE]
// Serves the simulated usbmux daemon until SIGINT or SIGTERM. Lines on the
// standard input drive attach and detach ("attach UDID", "detach UDID");
// each is answered on the standard output with "ok <line>" or "error <text>".
// --backup-record writes a finished record of the sample backup tree for
// every device into DIR/<udid>/2026-01-02_03-04-05; the device backs the
// same tree up, restores it and unpacks the staged record on request; with
// --unback-fails every unpack is refused (a backup that worked, a failed unpack).
// --journal appends a line "<udid> <service>" for every service lockdown is
// asked to start.
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testing/devsim/backup/backup_sim.h"
#include "testing/devsim/backup/sim_tree.h"
#include "testing/devsim/device.h"
#include "testing/devsim/simulator.h"

namespace {

void run_command(tobrin::devsim::Simulator& sim, const std::string& line) {
  auto sp = line.find(' ');
  std::string verb = line.substr(0, sp), udid = sp == std::string::npos ? "" : line.substr(sp + 1);
  tobrin::Result<void> r = tobrin::fail("unknown command");
  if (verb == "attach") r = sim.attach(udid);
  if (verb == "detach") r = sim.detach(udid);
  if (r) std::printf("ok %s\n", line.c_str());
  else std::printf("error %s\n", r.error().text().c_str());
  std::fflush(stdout);
}

// Runs the command lines of the standard input until one of `signals`
// arrives; both are waited for here, so no thread is left reading at the end.
void serve_commands(tobrin::devsim::Simulator& sim, const sigset_t& signals) {
  const int sig = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (sig < 0) {
    std::perror("tobrin-devsim: signalfd");
    return;
  }
  std::string pending;
  bool input_open = true;
  for (;;) {
    pollfd fds[2] = {{sig, POLLIN, 0}, {input_open ? 0 : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      if (!pending.empty()) run_command(sim, std::exchange(pending, {}));  // a last line with no end
      input_open = false;  // the signal still ends it
      continue;
    }
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
      run_command(sim, pending.substr(0, lf));
      pending.erase(0, lf + 1);
    }
  }
  ::close(sig);
}

int usage() {
  std::fprintf(stderr,
               "usage: tobrin-devsim --socket PATH [--scenario FILE] [--backup-record DIR] [--unback-fails] [--journal FILE]\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string socket_path;
  std::string scenario_path;
  std::string backup_dir;
  std::string journal;
  bool unback_fails = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if ((a == "--socket" || a == "--scenario") && i + 1 < argc) {
      (a == "--socket" ? socket_path : scenario_path) = argv[++i];
    } else if (a == "--backup-record" && i + 1 < argc) {
      backup_dir = argv[++i];
    } else if (a == "--unback-fails") {
      unback_fails = true;
    } else if (a == "--journal" && i + 1 < argc) {
      journal = argv[++i];
    } else {
      return usage();
    }
  }
  if (socket_path.empty()) return usage();

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // every thread inherits the mask

  using namespace tobrin::devsim;
  auto scenario = scenario_path.empty() ? tobrin::Result<Scenario>(default_scenario()) : load_scenario(scenario_path);
  if (!scenario) {
    std::fprintf(stderr, "tobrin-devsim: %s\n", scenario.error().text().c_str());
    return 1;
  }
  for (auto& d : scenario->devices) d.journal = journal;
  // The records exist before the socket does: a client that sees the socket sees them.
  std::vector<std::string> udids;
  for (const auto& d : scenario->devices) udids.push_back(d.udid);
  const backup::SimTree tree = backup::sample_tree();
  if (!backup_dir.empty())
    for (const auto& udid : udids)
      backup::write_finished_record(backup_dir + "/" + udid + "/2026-01-02_03-04-05", tree, udid);
  auto sim = Simulator::start(socket_path, std::move(*scenario));
  if (!sim) {
    std::fprintf(stderr, "tobrin-devsim: %s\n", sim.error().text().c_str());
    return 1;
  }
  if (!backup_dir.empty()) {
    for (const auto& udid : udids) {
      backup::BackupSimConfig c;
      c.scripts["Backup"] = backup::backup_script(tree, udid);
      c.scripts["Restore"] = backup::restore_script(tree, udid);
      c.scripts["Unback"] = backup::unback_script(tree, udid);
      if (unback_fails) {
        backup::Step refused;  // the final message
        refused.code = 1;
        refused.description = "unpack refused by the simulator";
        c.scripts["Unback"] = {refused};
      }
      (*sim)->device(udid)->extension<backup::BackupSim>().configure(std::move(c));
    }
  }
  std::printf("tobrin-devsim: listening on %s\n", socket_path.c_str());
  std::fflush(stdout);
  serve_commands(**sim, set);
  (*sim)->stop();
  return 0;
}
