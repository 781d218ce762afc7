// For tests of calls that must not run on for ever: run one with a limit,
// then see that nothing keeps the process busy after it returned.
// Test code only.
#pragma once

#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/lasting.h"

namespace tobrin::test_util {

// A call that did not return in time: the test has failed, and the call may
// never return, so its thread cannot be joined. It is kept until the process
// ends it as it exits.
inline void keep_hung_call(std::jthread call) {
  static std::mutex& mu = lasting<std::mutex>();
  static std::vector<std::jthread>& hung = lasting<std::vector<std::jthread>>();
  std::lock_guard lock(mu);
  hung.push_back(std::move(call));
}

// The value of `f()` run on a thread of its own, or nullopt when it has not
// returned within `limit`. A call that returned in time is joined first, so
// nothing of it runs on after this returns.
template <class F>
auto call_within(std::chrono::milliseconds limit, F f) -> std::optional<decltype(f())> {
  using T = decltype(f());
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  std::jthread call([done, f = std::move(f)]() mutable { done->set_value(f()); });
  if (result.wait_for(limit) != std::future_status::ready) {
    keep_hung_call(std::move(call));
    return std::nullopt;
  }
  call.join();
  return result.get();
}

// The processor time all threads of this process use while the caller
// sleeps for `span`: near zero when nothing is left running.
inline std::chrono::milliseconds cpu_time_while_idle(std::chrono::milliseconds span) {
  const auto now = [] {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
  };
  const auto before = now();
  std::this_thread::sleep_for(span);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now() - before);
}

}  // namespace tobrin::test_util
