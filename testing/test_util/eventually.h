// A wait with a time limit for tests. Test code only.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tobrin::test_util {

// Polls `cond` until it holds or `limit` passes. The limit only bounds a
// failing test: under a loaded machine with the sanitizers a few seconds
// are not enough for a passing one.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

}  // namespace tobrin::test_util
