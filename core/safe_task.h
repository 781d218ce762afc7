// Background tasks that cannot take the program down.
//
// A task runs on a std::jthread under a guard: an exception that escapes its
// body is logged at Error level ("name", "panic" = what it said, "stack" =
// the stack of the throw) and the task ends; nothing is retried, the program
// goes on. Tasks end through their stop token; a TaskGroup asks every task to
// stop and waits for them.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tobrin::core {

using TaskBody = std::function<void(std::stop_token)>;

// Runs `body` on the calling thread under the guard. Returns false when it
// threw (after logging it).
bool run_guarded(std::string_view name, const std::function<void()>& body);

class TaskGroup {
 public:
  TaskGroup();
  // stop_and_join() with no time limit.
  ~TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts `body` on its own thread under the guard; returns at once. Tasks
  // that have finished are reaped here, so a long-lived group stays small.
  void go(std::string name, TaskBody body);

  // Asks every task to stop, then waits up to `limit` for all of them; tasks
  // still running after that stay in the group, to be joined by a later call
  // (the process-wide group is never destroyed: what runs in it at exit ends
  // with the process). Returns the number of tasks still running.
  std::size_t stop_and_join(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

  std::size_t running() const;

 private:
  struct Task;
  void reap_locked();
  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Task>> tasks_;
};

// The process-wide group behind go_safe().
TaskGroup& background_tasks();

// Starts a guarded background task in the process-wide group.
void go_safe(std::string name, std::function<void()> body);
void go_safe(std::string name, TaskBody body);

// The stack recorded by the last throw on this thread (text, one frame a line).
std::string last_throw_stack();

}  // namespace tobrin::core
