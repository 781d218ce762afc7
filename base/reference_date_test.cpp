/*
 * Pins the conversions between Unix time and a count of seconds or nanoseconds from the start of
 * 2001 UTC. The epoch constant is checked against the C library first, and the tables after it
 * spell the offset 978307200 out as a literal, so a wrong constant cannot hide in its own
 * expectations.
 */
#include "base/reference_date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

namespace tobrin {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(ReferenceDateTest, IsTheFirstSecondOf2001InUtc) {
  std::tm tm{};
  tm.tm_year = 2001 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 1;
  EXPECT_EQ(kReferenceDateUnix, static_cast<std::int64_t>(::timegm(&tm)));
}

TEST(ReferenceDateTest, SecondsTruncateTowardZeroAndStayDefinedAtTheEnds) {
  const struct {
    double seconds;
    std::int64_t expected;
  } cases[] = {
      {0.0, 978307200},
      {0.99, 978307200},
      {-0.5, 978307200},  // toward zero, not down
      {-1.5, 978307199},
      {725846400.75, 1704153600},  // 2024-01-02 00:00:00 UTC
      {-978307200.0, 0},
      {std::numeric_limits<double>::quiet_NaN(), 978307200},
      {std::numeric_limits<double>::infinity(), kMax},
      {9.5e18, kMax},
      {-std::numeric_limits<double>::infinity(), kMin + 978307200},
      {-9.5e18, kMin + 978307200},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_from_2001(c.seconds), c.expected) << c.seconds;
}

TEST(ReferenceDateTest, NanosecondsTruncateTowardZero) {
  const struct {
    std::int64_t nanoseconds;
    std::int64_t expected;
  } cases[] = {
      {0, 978307200},
      {999'999'999, 978307200},
      {-999'999'999, 978307200},
      {-1'000'000'000, 978307199},
      {725'846'400'000'000'001, 1704153600},
      {kMin, kMin / 1'000'000'000 + 978307200},
  };
  for (const auto& c : cases) EXPECT_EQ(unix_from_2001_nanoseconds(c.nanoseconds), c.expected) << c.nanoseconds;
}

TEST(ReferenceDateTest, UnixSecondsGoBackAndThePastIsPinned) {
  EXPECT_EQ(seconds_since_2001(978307200), 0);
  EXPECT_EQ(seconds_since_2001(0), -978307200);
  EXPECT_EQ(seconds_since_2001(kMax), kMax - 978307200);
  // The last input whose exact answer still fits. One second earlier the subtraction would
  // overflow, so the result stays at kMin from there down.
  EXPECT_EQ(seconds_since_2001(kMin + 978307200), kMin);
  EXPECT_EQ(seconds_since_2001(kMin + 978307199), kMin);
  EXPECT_EQ(seconds_since_2001(kMin), kMin);
  for (const double s : {0.0, -1.0, 725846400.0}) EXPECT_EQ(seconds_since_2001(unix_from_2001(s)), s);
}

}  // namespace
}  // namespace tobrin
