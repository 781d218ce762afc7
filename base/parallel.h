// Parallel work: one small pool of threads and the loops built on it.
//
// TaskPool starts a thread when a job finds none free, up to its limit, and
// keeps it for the next jobs: a thread started for every piece of work, and
// the fresh memory each new thread takes, cost more than a small piece is
// worth. Jobs start in the order posted. A job that throws is logged and
// the thread goes on. stop() (also the destructor) lets the running jobs
// finish, drops the ones not started and joins every thread; a post after
// it is refused. stop() must not be called from one of the pool's jobs.
//
// Work is shared with a pool through Helpers: copies of a loop that run
// beside the caller. A helper may start late or never (the pool busy or
// stopped), so the caller must be able to do all of the work alone, and
// waits only for work a running thread has taken; then no wait depends on
// a job that has not started, and pools may be used from their own jobs.
// join() (also the destructor) waits for the helpers that started and keeps
// the others from ever starting, so a loop may use the caller's stack.
//
// for_each_index runs fn(0) ... fn(n-1) on up to `threads` threads (the
// caller's among them, the rest from the shared pool) and returns when every
// call has returned. for_each_blocking is the same for calls that mostly
// wait (on a device, a peer): up to `threads` threads of their own whatever
// the number of processors, so that one slow call holds up no other. fn must
// not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrin {

// The machine's processors, at least 1; asked once (the query reads sysfs).
unsigned processor_count();

class TaskPool {
 public:
  explicit TaskPool(std::size_t most_threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The process's pool for work on the processors, one thread per processor
  // at the most. Stopped as the process exits, after which it refuses work.
  static TaskPool& shared();

  // Runs `job` on one of the pool's threads. False when it will not run: the
  // pool has stopped, or it has no thread and cannot start one.
  [[nodiscard]] bool post(std::function<void()> job);
  void stop();
  // True once stop() began: loops of long work end at their next piece.
  bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

 private:
  void serve();

  const std::size_t most_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::jthread> threads_;
};

class Helpers {
 public:
  explicit Helpers(TaskPool& pool = TaskPool::shared());
  ~Helpers() { join(); }
  Helpers(const Helpers&) = delete;
  Helpers& operator=(const Helpers&) = delete;

  // Posts one more helper running `loop`; false when the pool refused it.
  bool add(std::function<void()> loop);
  void join();
  TaskPool& pool() const { return pool_; }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable ended;
    std::size_t running = 0;
    bool joined = false;
  };
  TaskPool& pool_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

namespace detail {
// fn over [0, n) shared by the caller and `helpers` helpers from `pool`.
template <class F>
void share_indices(TaskPool& pool, std::size_t n, std::size_t helpers, F& fn) {
  std::atomic<std::size_t> next{0};
  Helpers group(pool);
  for (std::size_t t = 0; t < helpers; ++t) {
    const bool posted = group.add([&] {
      for (std::size_t i; !pool.stopping() && (i = next.fetch_add(1)) < n;) fn(i);
    });
    if (!posted) break;
  }
  for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
}
}  // namespace detail

template <class F>
void for_each_index(std::size_t n, std::size_t threads, F&& fn) {
  const std::size_t wanted = std::min({threads, n, std::size_t{processor_count()}});
  if (wanted <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  detail::share_indices(TaskPool::shared(), n, wanted - 1, fn);
}

template <class F>
void for_each_blocking(std::size_t n, std::size_t threads, F&& fn) {
  const std::size_t wanted = std::min(threads, n);
  if (wanted <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(i);
    return;
  }
  TaskPool own(wanted - 1);  // stopped and joined on return
  detail::share_indices(own, n, wanted - 1, fn);
}

}  // namespace tobrin
