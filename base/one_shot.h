// A one-shot signal: open until close() is called once, closed for ever
// after. Waiters block until it is closed or their limit passes.
// Thread-safe; close() may be called from any thread, more than once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tobrin {

class OneShot {
 public:
  // Notifies under the lock: a waiter that wakes may destroy the signal at
  // once, so close() touches nothing after releasing it.
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  // True when the signal closed before the deadline.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return closed_; });
  }
  bool wait_for(std::chrono::steady_clock::duration limit) const {
    return wait_until(std::chrono::steady_clock::now() + limit);
  }
  void wait() const {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace tobrin
