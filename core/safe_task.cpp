#include "core/safe_task.h"

#include <atomic>
#include <condition_variable>
#include <exception>

#include "base/log.h"

namespace tobrin::core {

namespace {
constexpr std::string_view kPanicMessage = "background task failed";

void log_panic(std::string_view name, std::string what) {
  std::string stack = last_throw_stack();
  if (stack.empty()) stack = "(no stack recorded)";
  log::error(kPanicMessage, {{"name", std::string(name)}, {"panic", std::move(what)}, {"stack", std::move(stack)}});
}
}  // namespace

bool run_guarded(std::string_view name, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    log_panic(name, e.what());
  } catch (...) {
    log_panic(name, "unknown exception");
  }
  return false;
}

struct TaskGroup::Task {
  std::jthread thread;
  std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

namespace {
// Wakes stop_and_join() when a task ends.
std::mutex g_done_mu;
std::condition_variable g_done_cv;
}  // namespace

TaskGroup::TaskGroup() = default;
TaskGroup::~TaskGroup() { stop_and_join(); }

void TaskGroup::go(std::string name, TaskBody body) {
  auto task = std::make_unique<Task>();
  auto done = task->done;
  task->thread = std::jthread([name = std::move(name), body = std::move(body), done](std::stop_token st) {
    run_guarded(name, [&] { body(st); });
    {
      std::lock_guard lock(g_done_mu);
      done->store(true);
    }
    g_done_cv.notify_all();
  });
  std::lock_guard lock(mu_);
  reap_locked();
  tasks_.push_back(std::move(task));
}

void TaskGroup::reap_locked() {
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done->load()) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t TaskGroup::stop_and_join(std::chrono::milliseconds limit) {
  std::vector<std::unique_ptr<Task>> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(tasks_);
  }
  for (auto& t : tasks) t->thread.request_stop();
  auto all_done = [&] {
    for (auto& t : tasks)
      if (!t->done->load()) return false;
    return true;
  };
  {
    std::unique_lock lock(g_done_mu);
    if (limit == std::chrono::milliseconds::max()) {
      g_done_cv.wait(lock, all_done);
    } else {
      g_done_cv.wait_for(lock, limit, all_done);
    }
  }
  // Those still running stay in the group: a later stop_and_join() or the
  // destructor joins them.
  std::erase_if(tasks, [](const std::unique_ptr<Task>& t) {
    if (!t->done->load()) return false;
    t->thread.join();
    return true;
  });
  const std::size_t left = tasks.size();
  std::lock_guard lock(mu_);
  tasks_.insert(tasks_.end(), std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
  return left;
}

std::size_t TaskGroup::running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (auto& t : tasks_)
    if (!t->done->load()) ++n;
  return n;
}

TaskGroup& background_tasks() {
  // Never destroyed: tasks may still run while static destructors do.
  static TaskGroup* group = new TaskGroup();
  return *group;
}

void go_safe(std::string name, std::function<void()> body) {
  background_tasks().go(std::move(name), [body = std::move(body)](std::stop_token) { body(); });
}

void go_safe(std::string name, TaskBody body) { background_tasks().go(std::move(name), std::move(body)); }

}  // namespace tobrin::core
