// Waiting on a condition under a mutex until it holds, the caller's context
// ends (cancel or deadline) or a second stop token fires (for example "the
// connection closed"). Both tokens wake the waiter at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

#include "base/context.h"

namespace tobrin {

enum class WaitEnd { kReady, kCancelled, kDeadline, kStopped };

// Locks `mu`, waits until ready() holds (checked under `mu`) and then runs
// take() under `mu`. Whoever makes ready() true must notify `cv` while
// holding `mu`. Never call with `mu` held.
template <class Ready, class Take>
WaitEnd wait_for(std::mutex& mu, std::condition_variable& cv, const Context& ctx, const std::stop_token& also,
                 Ready ready, Take take) {
  auto wake = [&] {
    std::lock_guard<std::mutex> g(mu);
    cv.notify_all();
  };
  // Registered before the lock is taken: a token that has already fired
  // runs the callback here, and that takes the lock.
  std::stop_callback on_cancel(ctx.token(), wake);
  std::stop_callback on_stop(also, wake);
  std::unique_lock<std::mutex> lock(mu);
  for (;;) {
    if (ready()) {
      take();
      return WaitEnd::kReady;
    }
    if (ctx.cancelled()) return WaitEnd::kCancelled;
    if (also.stop_requested()) return WaitEnd::kStopped;
    if (ctx.has_deadline()) {
      if (Clock::now() >= ctx.deadline()) return WaitEnd::kDeadline;
      cv.wait_until(lock, ctx.deadline());
    } else {
      cv.wait(lock);
    }
  }
}

}  // namespace tobrin
