// Cancellation and deadlines for blocking work. A Context is a cheap value: a
// stop token plus an absolute deadline (time_point::max() means none).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/result.h"

namespace tobrin {

using Clock = std::chrono::steady_clock;

class Context {
 public:
  // Never cancelled, no deadline.
  Context() = default;
  Context(std::stop_token token, Clock::time_point deadline)
      : token_(std::move(token)), deadline_(deadline) {}

  static Context background() { return Context(); }

  // A copy whose deadline is the earlier of this one's and now + d.
  Context with_timeout(Clock::duration d) const;
  Context with_deadline(Clock::time_point t) const;
  // A copy that also stops when `token` stops is not expressible with one
  // token; see CancelScope for a child that can be cancelled on its own.

  const std::stop_token& token() const { return token_; }
  Clock::time_point deadline() const { return deadline_; }
  bool has_deadline() const { return deadline_ != Clock::time_point::max(); }

  bool cancelled() const { return token_.stop_requested(); }
  bool expired() const { return has_deadline() && Clock::now() >= deadline_; }
  bool done() const { return cancelled() || expired(); }
  // Ok while neither cancelled nor expired; otherwise the matching error.
  Result<void> check() const;
  // Time left, clamped at zero; nullopt when there is no deadline.
  std::optional<Clock::duration> remaining() const;
  // Milliseconds for poll(): -1 with no deadline, at least 0 otherwise,
  // capped at `cap_ms` so a waiter also notices cancellation.
  int poll_timeout_ms(int cap_ms = 100) const;

 private:
  std::stop_token token_;
  Clock::time_point deadline_ = Clock::time_point::max();
};

// Waits `d` or until the context is done, whichever comes first; true when
// the whole time passed with the context still live.
bool sleep_for(const Context& ctx, Clock::duration d);

// Errors for an ended context.
Error cancelled_error();
Error deadline_error();

// A child context that stops when its parent stops or when cancel() is called.
class CancelScope {
 public:
  explicit CancelScope(const Context& parent);
  CancelScope(const CancelScope&) = delete;
  CancelScope& operator=(const CancelScope&) = delete;

  const Context& context() const { return ctx_; }
  void cancel() { source_.request_stop(); }

 private:
  struct Forward {
    std::stop_source* target;
    void operator()() const { target->request_stop(); }
  };
  std::stop_source source_;
  std::optional<std::stop_callback<Forward>> link_;
  Context ctx_;
};

}  // namespace tobrin
