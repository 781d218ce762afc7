#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace tobrin {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_FALSE(ctx.done());
  EXPECT_TRUE(ctx.check().has_value());
  EXPECT_EQ(ctx.poll_timeout_ms(), -1);
  EXPECT_FALSE(ctx.remaining().has_value());
}

TEST(ContextTest, DeadlineKeepsTheEarlierOne) {
  Context ctx = Context().with_timeout(10s);
  auto first = ctx.deadline();
  EXPECT_EQ(ctx.with_timeout(1h).deadline(), first);
  EXPECT_LT(ctx.with_timeout(1ms).deadline(), first);
  Context past = ctx.with_deadline(Clock::now() - 1ms);
  EXPECT_TRUE(past.expired());
  EXPECT_TRUE(past.check().error().is_timeout());
  EXPECT_EQ(past.poll_timeout_ms(), 0);
}

TEST(ContextTest, CancelScopeFollowsParentAndItsOwnCancel) {
  std::stop_source parent_src;
  Context parent(parent_src.get_token(), Clock::time_point::max());
  {
    CancelScope child(parent);
    EXPECT_FALSE(child.context().cancelled());
    child.cancel();
    EXPECT_TRUE(child.context().cancelled());
    EXPECT_FALSE(parent.cancelled());
  }
  CancelScope child(parent);
  parent_src.request_stop();
  EXPECT_TRUE(child.context().cancelled());
  EXPECT_TRUE(child.context().check().error().is_cancelled());
}

TEST(ContextTest, PollTimeoutIsCappedWhenCancellable) {
  std::stop_source src;
  Context ctx(src.get_token(), Clock::time_point::max());
  EXPECT_EQ(ctx.poll_timeout_ms(50), 50);
  EXPECT_LE(ctx.with_timeout(5ms).poll_timeout_ms(50), 5);
}

TEST(ContextTest, SleepEndsWithTheContext) {
  auto start = Clock::now();
  EXPECT_TRUE(sleep_for(Context(), 20ms));
  EXPECT_GE(Clock::now() - start, 20ms);

  // A deadline before the timer: the sleep ends at the deadline and says so.
  start = Clock::now();
  EXPECT_FALSE(sleep_for(Context().with_timeout(20ms), 1h));
  EXPECT_GE(Clock::now() - start, 20ms);

  // A cancel from another thread wakes the sleeper (whether it comes before
  // or during the wait, the answer is the same).
  std::stop_source src;
  std::jthread canceller([&] { src.request_stop(); });
  EXPECT_FALSE(sleep_for(Context(src.get_token(), Clock::time_point::max()), 1h));

  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_FALSE(sleep_for(Context(stopped.get_token(), Clock::time_point::max()), 1h));
}

}  // namespace
}  // namespace tobrin
