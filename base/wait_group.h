// A counter of running tasks that others can wait on: add() before a task
// starts, done() when it ends, wait_until() for the count to reach zero.
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tobrin {

class WaitGroup {
 public:
  void add(std::int64_t n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
  }
  void done() {
    std::lock_guard lock(mu_);
    if (--count_ <= 0) cv_.notify_all();
  }
  // True when the count reached zero before `deadline`.
  template <class Clock, class Duration>
  bool wait_until(std::chrono::time_point<Clock, Duration> deadline) {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [&] { return count_ <= 0; });
  }
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> limit) {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }
  std::int64_t count() const {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::int64_t count_ = 0;
};

// Marks one task done when the scope ends, on every path.
class [[nodiscard]] WaitGroupDone {
 public:
  explicit WaitGroupDone(WaitGroup& group) : group_(group) {}
  ~WaitGroupDone() { group_.done(); }
  WaitGroupDone(const WaitGroupDone&) = delete;
  WaitGroupDone& operator=(const WaitGroupDone&) = delete;

 private:
  WaitGroup& group_;
};

}  // namespace tobrin
