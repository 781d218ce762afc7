#include "base/thread_join.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "testing/test_util/eventually.h"

namespace tobrin {
namespace {

using test_util::eventually;

TEST(ThreadJoinTest, AnotherThreadIsStoppedAndJoined) {
  std::atomic<bool> saw_stop{false};
  std::jthread t([&](std::stop_token stop) {
    while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    saw_stop = true;
  });
  join_thread(t);
  EXPECT_FALSE(t.joinable());
  EXPECT_TRUE(saw_stop.load());
  join_thread(t);  // an empty thread: nothing to do
}

// An owner whose thread holds the last reference to it.
struct SelfEnding {
  std::jthread thread;
  ~SelfEnding() { join_thread(thread); }
};

TEST(ThreadJoinTest, AThreadThatEndsItsOwnOwnerIsKeptUntilItHasEndedThenJoined) {
  const std::size_t before = kept_threads_ForTesting();
  std::atomic<bool> go{false};
  std::atomic<bool> owner_gone{false};
  std::atomic<bool> release{false};
  {
    auto owner = std::make_shared<SelfEnding>();
    owner->thread = std::jthread([&, keep = owner]() mutable {
      while (!go.load()) std::this_thread::yield();
      keep.reset();  // the owner ends here, on its own thread
      owner_gone = true;
      while (!release.load()) std::this_thread::yield();
    });
  }
  go = true;
  ASSERT_TRUE(eventually([&] { return owner_gone.load(); }));
  // Still running: kept, not joined.
  EXPECT_EQ(kept_threads_ForTesting(), before + 1);
  release = true;
  EXPECT_TRUE(eventually([&] { return kept_threads_ForTesting() == before; }));
}

}  // namespace
}  // namespace tobrin
