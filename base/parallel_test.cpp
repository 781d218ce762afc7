#include "base/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/one_shot.h"
#include "testing/test_util/bounded_call.h"
#include "testing/test_util/busy_pool.h"
#include "testing/test_util/eventually.h"
#include "testing/test_util/log_capture.h"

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

using test_util::eventually;

TEST(TaskPoolTest, AThreadIsKeptForTheNextJob) {
  TaskPool pool(4);
  thread_local int jobs_here = 0;
  std::atomic<int> second_saw{-1};
  std::atomic<bool> first_done{false};
  ASSERT_TRUE(pool.post([&] {
    ++jobs_here;
    first_done = true;
  }));
  ASSERT_TRUE(eventually([&] { return first_done.load(); }));
  ASSERT_TRUE(pool.post([&] { second_saw = jobs_here++; }));
  ASSERT_TRUE(eventually([&] { return second_saw.load() >= 0; }));
  EXPECT_EQ(second_saw.load(), 1);  // the first job's thread, not a fresh one
}

TEST(TaskPoolTest, NoMoreThreadsThanItsLimitAndEveryJobRuns) {
  TaskPool pool(3);
  OneShot gate;
  std::mutex mu;
  std::set<std::thread::id> ids;
  std::atomic<int> ran{0};
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(pool.post([&] {
      {
        std::lock_guard lock(mu);
        ids.insert(std::this_thread::get_id());
      }
      gate.wait();
      ++ran;
    }));
  }
  gate.close();
  ASSERT_TRUE(eventually([&] { return ran.load() == 12; }));
  EXPECT_LE(ids.size(), 3u);
}

TEST(TaskPoolTest, StopLetsRunningJobsEndDropsTheRestAndRefusesMore) {
  TaskPool pool(1);
  OneShot gate;
  std::atomic<bool> started{false}, first_ended{false}, queued_ran{false};
  ASSERT_TRUE(pool.post([&] {
    started = true;
    gate.wait();
    first_ended = true;
  }));
  ASSERT_TRUE(pool.post([&] { queued_ran = true; }));
  ASSERT_TRUE(eventually([&] { return started.load(); }));
  std::jthread stopper([&] { pool.stop(); });
  ASSERT_TRUE(eventually([&] { return pool.stopping(); }));
  gate.close();
  stopper.join();
  EXPECT_TRUE(first_ended.load());
  EXPECT_FALSE(queued_ran.load());
  EXPECT_FALSE(pool.post([&] { queued_ran = true; }));
}

TEST(TaskPoolTest, AJobThatThrowsIsLoggedAndThePoolGoesOn) {
  test_util::LogCapture log(log::Level::kError);
  TaskPool pool(1);
  std::atomic<bool> after{false};
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.post([&] { after = true; }));
  EXPECT_TRUE(eventually([&] { return after.load(); }));
  pool.stop();
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "task pool: a job threw");
  EXPECT_EQ(log.values("error"), std::vector<std::string>{"boom"});
}

TEST(HelpersTest, JoinWaitsForAHelperThatStartedAndNeverStartsAQueuedOne) {
  TaskPool pool(1);
  OneShot gate;
  std::atomic<bool> running{false}, finished{false}, late_ran{false};
  Helpers first(pool);
  ASSERT_TRUE(first.add([&] {
    running = true;
    gate.wait();
    finished = true;
  }));
  ASSERT_TRUE(eventually([&] { return running.load(); }));
  // The pool's one thread is busy: this helper waits in its queue.
  Helpers second(pool);
  ASSERT_TRUE(second.add([&] { late_ran = true; }));
  second.join();  // at once: nothing of it has started
  EXPECT_FALSE(finished.load());
  std::jthread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.close();
  });
  first.join();
  EXPECT_TRUE(finished.load());
  pool.stop();  // the queued helper has had every chance to run
  EXPECT_FALSE(late_ran.load());
}

TEST(HelpersTest, ALoopEndsWhileEveryThreadOfTheSharedPoolIsBusy) {
  std::vector<int> calls(100, 0);
  std::optional<bool> done;
  {
    test_util::BusyPool busy;
    ASSERT_TRUE(busy.held());
    done = test_util::call_within(std::chrono::seconds(60), [&] {
      for_each_index(calls.size(), 8, [&](std::size_t i) { ++calls[i]; });
      return true;
    });
  }
  ASSERT_TRUE(done.has_value()) << "the loop waited for the pool";
  EXPECT_EQ(calls, std::vector<int>(100, 1));
}

TEST(HelpersTest, LoopsInsideTheSharedPoolsOwnJobsEndWhenItIsBusy) {
  // Every pool thread runs an outer call that starts loops of its own: each
  // caller does its share whether or not a helper comes.
  const std::size_t n = 2 * processor_count();
  std::atomic<std::size_t> inner{0};
  for_each_index(n, n, [&](std::size_t) {
    for_each_index(50, 8, [&](std::size_t) { ++inner; });
  });
  EXPECT_EQ(inner.load(), n * 50);
}

}  // namespace
}  // namespace tobrin
