// Runs fn(0) ... fn(n-1) on up to `threads` threads (the caller's among them)
// and returns when every call has returned. fn must not throw.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace tobrin {

template <class F>
void for_each_index(std::size_t n, std::size_t threads, F&& fn) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
  };
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < std::min(threads, n); ++t) helpers.emplace_back(work);
  work();
}

}  // namespace tobrin
