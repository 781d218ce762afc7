#include "base/parallel.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tobrin
