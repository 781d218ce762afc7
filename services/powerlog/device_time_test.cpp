#include "services/powerlog/device_time.h"

#include <gtest/gtest.h>

namespace tobrin::services::powerlog {
namespace {

constexpr double kMay1 = 1714521600;  // 2024-05-01 00:00:00 UTC

TEST(DeviceTimeTest, FormatsDeviceLocalTimes) {
  struct Case {
    double t;
    std::int64_t offset;
    std::string want;
  } cases[] = {
      {0, 3600, ""},
      {-5, 0, ""},
      {1.9, 0, "1970-01-01 00:00:01"},
      {kMay1 + 0.99, 0, "2024-05-01 00:00:00"},
      {kMay1, 8 * 3600, "2024-05-01 08:00:00"},
      {kMay1, -3600, "2024-04-30 23:00:00"},
      {kMay1 + 86399, 0, "2024-05-01 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_device_time(c.t, c.offset), c.want) << c.t << " " << c.offset;
}

TEST(DeviceTimeTest, ParsesOnlyRealTimesAndDates) {
  EXPECT_EQ(parse_device_time("2024-05-01 08:00:00"), static_cast<std::int64_t>(kMay1) + 8 * 3600);
  EXPECT_EQ(parse_date("2024-05-01"), static_cast<std::int64_t>(kMay1));
  for (const char* bad : {"2024-13-40 00:00:00", "2024-02-30 00:00:00", "2024-05-01 24:00:00", "2024-05-01T08:00:00",
                          "2024-05-01", ""})
    EXPECT_FALSE(parse_device_time(bad)) << bad;
  for (const char* bad : {"2024-13-40", "2023-02-29", "24-05-01", "2024-05-01 "}) EXPECT_FALSE(parse_date(bad)) << bad;
  EXPECT_TRUE(parse_date("2024-02-29"));
}

TEST(DeviceTimeTest, DateRangesAddWholeDates) {
  struct Case {
    std::string first, last;
    bool ok;
    std::set<std::string> dates;
  } cases[] = {
      {"2024-05-01 10:00:00", "2024-05-01 12:00:00", true, {"2024-05-01"}},
      // Ends earlier in its day than it began: the last date still has data.
      {"2024-05-01 23:00:00", "2024-05-03 01:00:00", true, {"2024-05-01", "2024-05-02", "2024-05-03"}},
      {"2024-02-28 00:00:00", "2024-03-01 00:00:00", true, {"2024-02-28", "2024-02-29", "2024-03-01"}},
      {"2024-05-02 00:00:00", "2024-05-01 00:00:00", false, {}},
      {"", "2024-05-01 00:00:00", false, {}},
      {"2023-01-01 00:00:00", "2024-02-05 00:00:01", false, {}},  // more than 400 days
  };
  for (const auto& c : cases) {
    std::set<std::string> got;
    EXPECT_EQ(add_date_range(got, c.first, c.last), c.ok) << c.first << " " << c.last;
    EXPECT_EQ(got, c.dates) << c.first << " " << c.last;
  }
  std::set<std::string> long_ok;
  EXPECT_TRUE(add_date_range(long_ok, "2023-01-01 00:00:00", "2024-02-05 00:00:00"));
  EXPECT_EQ(long_ok.size(), 401u);
}

TEST(DeviceTimeTest, DatesComeFromFileNames) {
  struct Case {
    std::string name, date;
  } cases[] = {
      {"/x/powerlog_2024-05-01_09-41_6A3F01C2.PLSQL", "2024-05-01"},
      {"powerlog_2024-05-01.PLSQL", "2024-05-01"},
      {"powerlog_2024-05-01more.PLSQL", "2024-05-01"},
      {"powerlog_2024-05-01more_x.PLSQL", ""},
      {"powerlog.PLSQL", ""},
      {"other_2024-05-01_x.PLSQL", "2024-05-01"},
  };
  for (const auto& c : cases) EXPECT_EQ(date_from_file_name(c.name), c.date) << c.name;
}

TEST(DeviceTimeTest, ClockBaseIsAppliedOnlyWhenItFits) {
  const std::int64_t now = static_cast<std::int64_t>(kMay1) + 86400;
  const double base = kMay1 - 1000;
  struct Case {
    std::string what;
    bool base_ok;
    double min, max, base;
    bool want;
  } cases[] = {
      {"relative times with a real base", true, 100, 900, base, true},
      {"no base", false, 100, 900, base, false},
      {"a base before 2001", true, 100, 900, 978307199, false},
      {"absolute times", true, kMay1, kMay1 + 10, base, false},
      {"a base that lands more than 30 days ahead", true, 100, 900, static_cast<double>(now) + 31 * 86400, false},
      {"a base within 30 days ahead", true, 100, 900, static_cast<double>(now) + 29 * 86400, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(needs_clock_base(c.base_ok, "2024-05-01", 0, c.min, c.max, c.base, now), c.want) << c.what;
}

}  // namespace
}  // namespace tobrin::services::powerlog
