// For tests of calls that must not run on for ever: run one with a limit,
// then see that nothing keeps the process busy after it returned.
// Test code only.
#pragma once

#include <time.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace tobrin::test_util {

// The value of `f()` run on a thread of its own, or nullopt when it has not
// returned within `limit`. The thread is then left running: the test has
// failed, and the process ends it when it exits.
template <class F>
auto call_within(std::chrono::milliseconds limit, F f) -> std::optional<decltype(f())> {
  using T = decltype(f());
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> result = done->get_future();
  std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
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
