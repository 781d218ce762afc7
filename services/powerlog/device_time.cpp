#include "services/powerlog/device_time.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/log.h"
#include "services/powerlog/file_store.h"

namespace tobrin::services::powerlog {

namespace {

constexpr std::int64_t kMaxRangeSeconds = 400 * 86400;

bool two_digits(std::string_view s, std::size_t at, int& out) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  out = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

std::optional<std::chrono::sys_days> day_of(std::string_view s) {
  if (!is_date_text(s.substr(0, 10))) return std::nullopt;
  int y = 0;
  for (char c : s.substr(0, 4)) y = y * 10 + (c - '0');
  int m = 0, d = 0;
  two_digits(s, 5, m);
  two_digits(s, 8, d);
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

}  // namespace

std::string date_of(std::int64_t unix_seconds) {
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
  std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

std::string format_device_time(double t, std::int64_t offset_seconds) {
  if (!(t > 0)) return "";
  std::int64_t s = static_cast<std::int64_t>(t) + offset_seconds;
  auto day = std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(s)));
  std::int64_t in_day = s - std::chrono::sys_seconds(day).time_since_epoch().count();
  char buf[16];
  std::snprintf(buf, sizeof buf, " %02d:%02d:%02d", static_cast<int>(in_day / 3600), static_cast<int>(in_day / 60 % 60),
                static_cast<int>(in_day % 60));
  return date_of(s) + buf;
}

std::optional<std::int64_t> parse_date(std::string_view text) {
  if (text.size() != 10) return std::nullopt;
  auto day = day_of(text);
  if (!day) return std::nullopt;
  return std::chrono::sys_seconds(*day).time_since_epoch().count();
}

std::optional<std::int64_t> parse_device_time(std::string_view text) {
  int h = 0, m = 0, s = 0;
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':' || !two_digits(text, 11, h) ||
      !two_digits(text, 14, m) || !two_digits(text, 17, s) || h > 23 || m > 59 || s > 59)
    return std::nullopt;
  auto midnight = parse_date(text.substr(0, 10));
  if (!midnight) return std::nullopt;
  return *midnight + h * 3600 + m * 60 + s;
}

std::string date_from_file_name(std::string_view path_or_name) {
  std::string name = std::filesystem::path(std::string(path_or_name)).filename().string();
  std::string_view stem(name);
  if (stem.ends_with(kDatabaseExtension)) stem.remove_suffix(kDatabaseExtension.size());
  auto first = stem.find('_');
  if (first == std::string_view::npos) return "";
  std::string_view rest = stem.substr(first + 1);
  auto second = rest.find('_');
  if (is_date_text(rest.substr(0, second))) return std::string(rest.substr(0, second));
  if (second == std::string_view::npos) return leading_date(rest).value_or("");
  return "";
}

bool dates_within(std::string_view date, std::string_view device_time, int days) {
  auto a = parse_date(date);
  auto b = parse_device_time(device_time);
  if (!a || !b) return false;
  std::int64_t apart = *a > *b ? *a - *b : *b - *a;
  return apart <= static_cast<std::int64_t>(days) * 86400;
}

bool add_date_range(std::set<std::string>& dates, std::string_view first, std::string_view last) {
  auto a = parse_device_time(first);
  auto b = parse_device_time(last);
  if (!a || !b || *b < *a) return false;
  if (*b - *a > kMaxRangeSeconds) {
    log::warn("powerlog: data range too long", {{"minDate", std::string(first)}, {"maxDate", std::string(last)}});
    return false;
  }
  // Whole dates: a range ending earlier in its day than it began still covers its last date.
  for (std::int64_t day = *parse_date(first.substr(0, 10)); day <= *b; day += 86400) dates.insert(date_of(day));
  return true;
}

bool needs_clock_base(bool base_ok, std::string_view file_date, std::int64_t offset, double min, double max,
                      double base, std::int64_t now) {
  if (!base_ok || base < kReferenceEpoch || !is_relative_time(min)) return false;
  double shifted_max = is_relative_time(max) ? max + base : max;
  double shifted_min = min + base;
  double latest = std::max(shifted_max, shifted_min);
  if (now > 0 && latest > static_cast<double>(now) + 30 * kDaySeconds) {
    log::warn("powerlog: clock base places data in the future",
              {{"date", std::string(file_date)}, {"latest", format_device_time(latest, offset)},
               {"base", std::to_string(base)}});
    return false;
  }
  if (!file_date.empty()) {
    std::string s = format_device_time(shifted_max, offset);
    if (!dates_within(file_date, s, 14))
      log::warn("powerlog: shifted data lies far from the file's date", {{"date", std::string(file_date)}, {"latest", s}});
  }
  return true;
}

}  // namespace tobrin::services::powerlog
