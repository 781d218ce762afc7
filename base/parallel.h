// Runs fn(0) ... fn(n-1) on up to `threads` threads (the caller's among them,
// no more than the machine's processors) and returns when every call has
// returned. fn must not throw. for_each_blocking is the same for calls that
// mostly wait (on a device, a peer): up to `threads` threads whatever the
// number of processors, so that one slow call holds up no other.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace tobrin {

// The machine's processors, at least 1; asked once (the query reads sysfs).
inline unsigned processor_count() {
  static const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  return n;
}

namespace detail {
template <class F>
void run_on_threads(std::size_t n, std::size_t wanted, F& fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  std::vector<std::jthread> helpers;
  try {
    for (std::size_t t = 1; t < wanted; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones running and this one do it all.
  }
  work();
}
}  // namespace detail

template <class F>
void for_each_index(std::size_t n, std::size_t threads, F&& fn) {
  detail::run_on_threads(n, std::min({threads, n, std::size_t{processor_count()}}), fn);
}

template <class F>
void for_each_blocking(std::size_t n, std::size_t threads, F&& fn) {
  detail::run_on_threads(n, std::min(threads, n), fn);
}

}  // namespace tobrin
