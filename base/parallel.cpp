#include "base/parallel.h"

#include <system_error>

#include "base/lasting.h"
#include "base/log.h"
#include "base/on_exit.h"

namespace tobrin {

unsigned processor_count() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

TaskPool::TaskPool(std::size_t most_threads) : most_(most_threads) {}

TaskPool::~TaskPool() { stop(); }

TaskPool& TaskPool::shared() {
  // Never destroyed, only stopped: work may still be offered to it while
  // static destructors run, and is then done by the caller.
  static TaskPool& pool = lasting<TaskPool>(processor_count());
  static const OnExit stop_at_exit([] { pool.stop(); });
  return pool;
}

bool TaskPool::post(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping()) return false;
    if (idle_ <= jobs_.size() && threads_.size() < most_) try {
        threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        // No more threads to be had: the running ones take it.
      }
    if (threads_.empty()) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void TaskPool::serve() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    ready_.wait(lock, [&] { return stopping() || !jobs_.empty(); });
    --idle_;
    if (stopping()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    (void)log::run_logging_throws("task pool: a job threw", job);  // logged; the thread goes on
    job = nullptr;  // what it holds goes before the next job starts
    lock.lock();
  }
}

void TaskPool::stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(mu_);
    stopping_.store(true, std::memory_order_relaxed);
    dropped.swap(jobs_);
    threads.swap(threads_);
  }
  ready_.notify_all();
  threads.clear();  // joined: their running jobs have ended
}

Helpers::Helpers(TaskPool& pool) : pool_(pool) {}

bool Helpers::add(std::function<void()> loop) {
  return pool_.post([state = state_, loop = std::move(loop)] {
    {
      std::lock_guard lock(state->mu);
      if (state->joined) return;
      ++state->running;
    }
    const OnExit ended([&] {
      std::lock_guard lock(state->mu);
      if (--state->running == 0) state->ended.notify_all();
    });
    loop();
  });
}

void Helpers::join() {
  std::unique_lock lock(state_->mu);
  state_->joined = true;
  state_->ended.wait(lock, [&] { return state_->running == 0; });
}

}  // namespace tobrin
