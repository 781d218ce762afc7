// Helpers for the device tests: a scripted peer on a socket pair, the
// thread count and a wait for a count to settle.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "base/net.h"
#include "base/result.h"

namespace tobrin::device::testing {

// Runs `script` on the far end of a socket pair in its own thread; the near
// end goes to the test. join() waits for the script.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(net::FdStream&)> script) {
    auto pair = MUST(net::socket_pair());
    near_ = std::move(pair.first);
    far_ = std::move(pair.second);
    thread_ = std::jthread([this, script = std::move(script)] { script(*far_); });
  }
  ~ScriptedPeer() { join(); }
  std::unique_ptr<net::FdStream> take() { return std::move(near_); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  net::FdStream& far() { return *far_; }

 private:
  std::unique_ptr<net::FdStream> near_;
  std::unique_ptr<net::FdStream> far_;
  std::jthread thread_;
};

inline int thread_count() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Polls `count` until it equals `want` or 2 s pass; returns the last value.
// For counts that include an in-process peer, whose threads end on their own.
inline int settled(int want, const std::function<int()>& count) {
  int n = count();
  for (int i = 0; i < 200 && n != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = count();
  }
  return n;
}

}  // namespace tobrin::device::testing
