#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace tobrin {
namespace {

TEST(ParallelTest, EachIndexOnceAndAllDoneOnReturn) {
  for (std::size_t n : {0u, 1u, 7u, 500u}) {
    for (std::size_t threads : {1u, 4u, 64u}) {
      std::vector<int> calls(n, 0);
      std::mutex mu;
      std::set<std::thread::id> ids;
      for_each_index(n, threads, [&](std::size_t i) {
        ++calls[i];  // each index belongs to one call only
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      });
      EXPECT_EQ(calls, std::vector<int>(n, 1)) << n << " " << threads;
      EXPECT_LE(ids.size(), std::max<std::size_t>(threads, 1)) << n << " " << threads;
    }
  }
}

TEST(ParallelTest, TheWorkIsSharedWithHelperThreads) {
  // Each call waits for a second thread to show up: one thread alone would wait until it gives up.
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor";
  std::mutex mu;
  std::set<std::thread::id> ids;
  std::atomic<bool> two{false};
  for_each_index(8, 2, [&](std::size_t) {
    {
      std::lock_guard lock(mu);
      ids.insert(std::this_thread::get_id());
      if (ids.size() >= 2) two = true;
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!two.load() && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  });
  EXPECT_EQ(ids.size(), 2u);
}

TEST(ParallelTest, BlockingCallsAllRunAtOnceWhateverTheProcessors) {
  // Each call waits until every call has started: more calls than processors
  // only finish if none of them waits for a thread another one holds.
  const std::size_t n = std::min<std::size_t>(processor_count() + 4, 64);
  std::atomic<std::size_t> started{0};
  std::atomic<std::size_t> saw_all{0};
  for_each_blocking(n, n, [&](std::size_t) {
    ++started;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < n && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    if (started.load() == n) ++saw_all;
  });
  EXPECT_EQ(saw_all.load(), n);
  std::vector<int> calls(3, 0);
  for_each_blocking(3, 1, [&](std::size_t i) { ++calls[i]; });  // one thread: the caller's
  EXPECT_EQ(calls, std::vector<int>(3, 1));
}

}  // namespace
}  // namespace tobrin
