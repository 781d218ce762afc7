// The reference date, 2001-01-01 00:00:00 UTC: the zero of the times that
// device databases, property lists and archives store. Conversions to Unix
// time truncate toward zero, as the device's own readers do.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace tobrin {

// The reference date in Unix seconds.
inline constexpr std::int64_t kReferenceDateUnix = 978307200;

// Seconds since the reference date as Unix seconds. NaN is the reference date
// itself; a value past 64 bits is pinned rather than undefined.
inline std::int64_t unix_from_2001(double seconds) {
  if (std::isnan(seconds)) return kReferenceDateUnix;
  const double t = std::trunc(seconds);
  if (t >= 9.0e18) return std::numeric_limits<std::int64_t>::max();
  if (t <= -9.0e18) return std::numeric_limits<std::int64_t>::min() + kReferenceDateUnix;
  return static_cast<std::int64_t>(t) + kReferenceDateUnix;
}

// Nanoseconds since the reference date as Unix seconds.
constexpr std::int64_t unix_from_2001_nanoseconds(std::int64_t nanoseconds) {
  return nanoseconds / 1'000'000'000 + kReferenceDateUnix;
}

// Unix seconds as seconds since the reference date; pinned at the lowest
// value rather than wrapping.
constexpr std::int64_t seconds_since_2001(std::int64_t unix_seconds) {
  constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();
  return unix_seconds < kLowest + kReferenceDateUnix ? kLowest : unix_seconds - kReferenceDateUnix;
}

}  // namespace tobrin
