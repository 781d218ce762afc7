#include "core/safe_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "base/log.h"
#include "core/testing/test_util.h"

namespace tobrin::core {
namespace {

// Collects records instead of writing them anywhere.
class Captured {
 public:
  Captured() {
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mu_);
      records_.push_back(r);
    });
  }
  ~Captured() { log::set_sink({}); }
  std::vector<log::Record> records() {
    std::lock_guard lock(mu_);
    return records_;
  }

 private:
  std::mutex mu_;
  std::vector<log::Record> records_;
};

std::string attr(const log::Record& r, std::string_view key) {
  for (const auto& a : r.attrs)
    if (a.key == key) return a.value;
  return "<absent>";
}

[[gnu::noinline]] void deep_thrower(int depth) {
  if (depth == 0) throw std::runtime_error("boom");
  deep_thrower(depth - 1);
}

TEST(SafeTaskTest, AThrowIsLoggedWithItsStackAndTheProgramGoesOn) {
  Captured cap;
  std::atomic<bool> after{false};
  go_safe("x", [] { deep_thrower(3); });
  go_safe("y", [&] { after = true; });
  ASSERT_TRUE(testing::eventually([&] { return after.load() && !cap.records().empty(); }));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, log::Level::kError);
  EXPECT_EQ(attr(recs[0], "name"), "x");
  EXPECT_EQ(attr(recs[0], "panic"), "boom");
  std::string stack = attr(recs[0], "stack");
  // The throw site's frames, not just the guard's: several lines deep.
  EXPECT_GE(std::count(stack.begin(), stack.end(), '\n'), 5) << stack;
  // Attributes in the documented order.
  ASSERT_EQ(recs[0].attrs.size(), 3u);
  EXPECT_EQ(recs[0].attrs[0].key, "name");
  EXPECT_EQ(recs[0].attrs[1].key, "panic");
  EXPECT_EQ(recs[0].attrs[2].key, "stack");
}

TEST(SafeTaskTest, NonStandardThrowsAreCaughtToo) {
  Captured cap;
  EXPECT_FALSE(run_guarded("odd", [] { throw 42; }));
  EXPECT_TRUE(run_guarded("fine", [] {}));
  auto recs = cap.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(attr(recs[0], "panic"), "unknown exception");
}

TEST(SafeTaskTest, GroupStopsAndJoinsItsTasks) {
  TaskGroup group;
  std::atomic<int> ended{0};
  for (int i = 0; i < 4; ++i) {
    group.go("waiter", [&](std::stop_token st) {
      while (!st.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++ended;
    });
  }
  EXPECT_EQ(group.running(), 4u);
  EXPECT_EQ(group.stop_and_join(), 0u);
  EXPECT_EQ(ended.load(), 4);
  EXPECT_EQ(group.running(), 0u);
}

TEST(SafeTaskTest, ATaskThatIgnoresStopOutlastsTheLimitAndIsStillJoined) {
  TaskGroup group;
  auto finished = std::make_shared<std::atomic<bool>>(false);
  group.go("stubborn", [finished](std::stop_token) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    *finished = true;
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(group.stop_and_join(std::chrono::milliseconds(20)), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  // Still the group's: counted, and the next stop waits for it to end.
  EXPECT_EQ(group.running(), 1u);
  EXPECT_EQ(group.stop_and_join(), 0u);
  EXPECT_TRUE(finished->load());
  EXPECT_EQ(group.running(), 0u);
}

TEST(SafeTaskTest, FinishedTasksAreReaped) {
  TaskGroup group;
  std::atomic<int> n{0};
  for (int i = 0; i < 50; ++i) {
    group.go("quick", [&](std::stop_token) { ++n; });
    testing::eventually([&] { return n.load() == i + 1; });
  }
  EXPECT_TRUE(testing::eventually([&] { return group.running() == 0; }));
  group.stop_and_join();
  EXPECT_EQ(n.load(), 50);
}

}  // namespace
}  // namespace tobrin::core
