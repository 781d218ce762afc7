#include "bench/line_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "base/sys_call.h"

extern char** environ;

namespace tobrin::bench {

LineProcess::LineProcess(const std::vector<std::string>& argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a child that has gone is a failed round, not the end of the benchmark
  int in[2], out[2];
  if (argv.empty() || pipe(in) != 0) return;
  if (pipe(out) != 0) {
    close(in[0]);
    close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  to_ = in[1];
  from_ = out[0];
  if (rc != 0) pid_ = 0;
}

LineProcess::~LineProcess() {
  // Closing our end of its input makes the child leave; a failed close
  // changes nothing for a pipe.
  if (to_ >= 0) (void)sys_close(to_, "close the reference's input");
  if (from_ >= 0) (void)sys_close(from_, "close the reference's output");
  if (pid_ > 0) (void)sys_call("wait", [&] { return waitpid(pid_, nullptr, 0); });  // its status tells nothing more
}

std::optional<std::string> LineProcess::ask(std::string_view request) {
  if (pid_ <= 0) return std::nullopt;
  std::string line(request);
  line.push_back('\n');
  if (!sys_write_all(to_, as_bytes(line), "write to the reference")) return std::nullopt;
  std::string answer;
  char c;
  for (;;) {
    auto n = sys_call("read from the reference", [&] { return read(from_, &c, 1); });
    if (!n || *n != 1) return std::nullopt;
    if (c == '\n') return answer;
    answer.push_back(c);
  }
}

std::function<std::optional<double>()> millisecond_round(LineProcess& ref) {
  return [&ref]() -> std::optional<double> {
    const auto answer = ref.ask("round");
    if (!answer) return std::nullopt;
    char* end = nullptr;
    const double seconds = std::strtod(answer->c_str(), &end);
    if (end == answer->c_str()) return std::nullopt;
    return seconds * 1000;
  };
}

}  // namespace tobrin::bench
