/*
 * Compares SteadyLocalHours and local_day_number() with localtime_r while switching the process's
 * TZ setting. One test samples four days around offset changes in several zones and checks offset
 * and date wherever a steady offset is reported; the other covers extreme inputs and rounding
 * before 1970. TZ is process-wide, so the fixture puts it to UTC after each test.
 */
#include "base/local_hours.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tobrin {
namespace {

class LocalHoursTest : public ::testing::Test {
 protected:
  void TearDown() override { zone("UTC"); }
  static void zone(const char* name) {
    ::setenv("TZ", name, 1);
    ::tzset();
  }
};

TEST_F(LocalHoursTest, ASteadyOffsetGivesTheClockAndDateOfLocaltime) {
  const struct {
    const char* zone;
    std::int64_t around;  // a change of offset
  } zones[] = {{"UTC", 1700000000},
               {"America/New_York", 1710054000},     // 2024-03-10 07:00 UTC, summer time begins
               {"America/New_York", 1730613600},     // 2024-11-03 06:00 UTC, it ends at 02:00 local
               {"Australia/Lord_Howe", 1712412000},  // half an hour back
               {"Asia/Kathmandu", 1700000000},       // +05:45
               {"Africa/Monrovia", 63593070},        // 1972: -0:44:30 to UTC
               {"Pacific/Apia", 1325239200},         // 2011-12-30 skipped
               {"America/New_York", -1633280400},    // 1918, before 1970
               {"right/UTC", 1483228800}};           // a leap second before 2017
  for (const auto& z : zones) {
    zone(z.zone);
    // A new object for each zone: the cache is keyed by hour alone and would not notice that TZ
    // has changed.
    SteadyLocalHours hours;
    int steady = 0;
    // Steps of 97 seconds land on varying minutes and seconds, about 37 times an hour and 3563
    // times in all.
    for (std::int64_t t = z.around - 2 * 86400; t < z.around + 2 * 86400; t += 97) {
      const std::time_t tt = static_cast<std::time_t>(t);
      std::tm tm{};
      ASSERT_NE(::localtime_r(&tt, &tm), nullptr);
      const std::optional<long> offset = hours.offset(t);
      // No steady offset is a permitted answer; the count below makes sure it is not given too
      // often.
      if (!offset) continue;
      ++steady;
      ASSERT_EQ(*offset, tm.tm_gmtoff) << z.zone << " " << t;
      const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{local_day_number(t, *offset)}}};
      ASSERT_EQ(static_cast<int>(date.year()), tm.tm_year + 1900) << z.zone << " " << t;
      ASSERT_EQ(unsigned(date.month()), static_cast<unsigned>(tm.tm_mon + 1)) << z.zone << " " << t;
      ASSERT_EQ(unsigned(date.day()), static_cast<unsigned>(tm.tm_mday)) << z.zone << " " << t;
    }
    // Leap seconds put every clock of a "right/" zone off its offset: none is steady.
    if (std::string(z.zone).starts_with("right/")) {
      EXPECT_EQ(steady, 0) << z.zone;
    } else {
      // Of the 3563 samples, this leaves room for the few hours in which the offset changes.
      EXPECT_GT(steady, 3000) << z.zone;
    }
  }
}

TEST_F(LocalHoursTest, FarTimesAndNegativeOnesAreSafe) {
  zone("UTC");
  SteadyLocalHours hours;
  // Both extremes lie outside the accepted range and are turned away before any arithmetic could
  // overflow.
  EXPECT_FALSE(hours.offset(INT64_MAX).has_value());
  EXPECT_FALSE(hours.offset(INT64_MIN).has_value());
  EXPECT_EQ(hours.offset(-1), 0);
  EXPECT_EQ(local_day_number(-1, 0), -1);
  EXPECT_EQ(local_day_number(0, 0), 0);
  EXPECT_EQ(local_day_number(86399, 0), 0);
  // -86400 is the first second of 1969-12-31, day -1; one second earlier belongs to day -2.
  EXPECT_EQ(local_day_number(-86400, 0), -1);
  EXPECT_EQ(local_day_number(-86401, 0), -2);
  // 23:00 UTC with an offset of one hour is local midnight: 82800 + 3600 = 86400, which is day 1.
  EXPECT_EQ(local_day_number(86400 - 3600, 3600), 1);
}

}  // namespace
}  // namespace tobrin
