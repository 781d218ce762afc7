// Local time for many Unix seconds in a row with few time-zone lookups: the
// local offset is looked up once per hour of time and checked at both ends
// of it. An hour in which it changes, or whose clock the offset alone does
// not explain (leap seconds), has no steady offset: such times are left to
// localtime_r one by one.
#pragma once

#include <cstdint>
#include <optional>

namespace tobrin {

class SteadyLocalHours {
 public:
  // Seconds east of UTC for every second of the hour of `unix_seconds`.
  std::optional<long> offset(std::int64_t unix_seconds);

 private:
  std::optional<std::int64_t> hour_;
  std::optional<long> offset_;
};

// Days since 1970-01-01 of the local date of `unix_seconds` given a steady
// offset (rounded toward minus infinity).
std::int64_t local_day_number(std::int64_t unix_seconds, long offset);

}  // namespace tobrin
