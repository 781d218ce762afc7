// Runs a program (an oracle script, a helper) from a test and collects what
// it prints on standard output; standard error goes to the test's log. An
// argument vector, never a shell line. Test code only.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/sys_call.h"

extern char** environ;

namespace tobrin::test_util {

struct ProgramOutput {
  int exit_code = -1;  // -1 when it could not start or did not exit normally
  std::string out;
};

inline ProgramOutput run_program(const std::vector<std::string>& argv) {
  ProgramOutput result;
  int fds[2];
  if (::pipe(fds) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  char buf[65536];
  while (rc == 0) {
    auto n = sys_call("read", [&] { return ::read(fds[0], buf, sizeof buf); });
    if (!n || *n == 0) break;
    result.out.append(buf, static_cast<std::size_t>(*n));
  }
  ::close(fds[0]);
  if (rc != 0) return result;
  int status = 0;
  auto waited = sys_call("wait", [&] { return ::waitpid(pid, &status, 0); });
  if (waited && *waited == pid && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

}  // namespace tobrin::test_util
