// Power-log time values and device-local texts. A time is seconds as a double:
// 0 or less is "none", above 0 and before 2001 (in Unix seconds) is relative to
// the database's clock base, 2001 and later is Unix time. Device-local texts are
// "YYYY-MM-DD HH:MM:SS", so they sort like the date texts.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/reference_date.h"

namespace tobrin::services::powerlog {

inline constexpr double kReferenceEpoch = static_cast<double>(kReferenceDateUnix);
inline constexpr double kDaySeconds = 86400;

constexpr bool is_relative_time(double t) { return t > 0 && t < kReferenceEpoch; }

// Empty for t <= 0; the whole seconds of t (towards zero) plus the offset.
std::string format_device_time(double t, std::int64_t offset_seconds);
// Unix seconds of a device-local text read as UTC; nullopt unless it is a real time in the layout.
std::optional<std::int64_t> parse_device_time(std::string_view text);
// Unix seconds of midnight UTC of a YYYY-MM-DD date; nullopt unless it is a real date.
std::optional<std::int64_t> parse_date(std::string_view text);
// The YYYY-MM-DD of a Unix second.
std::string date_of(std::int64_t unix_seconds);

// The date of a file name ("powerlog_<date>_…" or "powerlog_<date><more>"), or empty.
std::string date_from_file_name(std::string_view path_or_name);
// True when the date's midnight and the device-local time lie at most `days` apart.
bool dates_within(std::string_view date, std::string_view device_time, int days);
// Adds every date from the first text's date to the last text's, both included.
// False (and nothing added) when a text does not parse, last is before first, or
// they lie more than 400 days apart.
bool add_date_range(std::set<std::string>& dates, std::string_view first, std::string_view last);

// Whether a database's times must be shifted by its clock base.
bool needs_clock_base(bool base_ok, std::string_view file_date, std::int64_t offset, double min, double max,
                      double base, std::int64_t now);

}  // namespace tobrin::services::powerlog
