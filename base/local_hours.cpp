/*
 * Finds the UTC offset that holds for a whole hour of Unix time, calling localtime_r only when the
 * hour differs from that of the previous query. The hour's first and last seconds must both have
 * the same offset and a clock and date that plain arithmetic reproduces. The answer, or the lack
 * of one, is cached in the object without a lock, so threads must not share an instance
 * unsynchronised.
 */
#include "base/local_hours.h"

#include <chrono>
#include <ctime>

namespace tobrin {
namespace {

constexpr std::int64_t kHour = 3600, kDay = 86400;
// Within some 28,000 years of 1970: every hour's ends and dates stay in range.
constexpr std::int64_t kFarthest = 900'000'000'000;

// Division truncates toward zero, so one is taken off an inexact negative quotient: -1 / 3600 is
// 0, and the result is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The clock and date localtime_r gives for t are the ones t + offset has in UTC.
bool explained(std::int64_t t, long offset) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  if (::localtime_r(&tt, &tm) == nullptr || tm.tm_gmtoff != offset) return false;
  const std::int64_t local = t + offset;
  const std::int64_t day = floor_div(local, kDay);
  const std::int64_t second = local - day * kDay;
  const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
  return tm.tm_hour == second / kHour && tm.tm_min == second % kHour / 60 && tm.tm_sec == second % 60 &&
         tm.tm_year + 1900 == static_cast<int>(date.year()) && tm.tm_mon + 1 == static_cast<int>(unsigned(date.month())) &&
         tm.tm_mday == static_cast<int>(unsigned(date.day()));
}

}  // namespace

std::optional<long> SteadyLocalHours::offset(std::int64_t unix_seconds) {
  if (unix_seconds > kFarthest || unix_seconds < -kFarthest) return std::nullopt;
  const std::int64_t hour = floor_div(unix_seconds, kHour);
  if (hour != hour_) {
    // The hour is stored even if the lookup below finds no steady offset, so further queries in it
    // return empty without repeating the work.
    hour_ = hour;
    offset_.reset();
    const std::int64_t first = hour * kHour, last = first + kHour - 1;
    const std::time_t tt = static_cast<std::time_t>(first);
    std::tm tm{};
    if (::localtime_r(&tt, &tm) != nullptr && explained(first, tm.tm_gmtoff) && explained(last, tm.tm_gmtoff))
      offset_ = tm.tm_gmtoff;
  }
  return offset_;
}

std::int64_t local_day_number(std::int64_t unix_seconds, long offset) { return floor_div(unix_seconds + offset, kDay); }

}  // namespace tobrin
