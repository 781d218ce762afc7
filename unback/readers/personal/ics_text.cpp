#include "unback/readers/personal/ics_text.h"

#include <ctime>

#include <fmt/format.h>

namespace tobrin::unback::personal {

std::string ics_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\r':
        if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\\n";
        break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// Year 0000 starts 62167219200 s before 1970; year 10000 starts 253402300800 s after.
bool utc_fields(std::int64_t unix_seconds, std::tm& tm) {
  if (unix_seconds < -62167219200 || unix_seconds >= 253402300800) return false;
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  return ::gmtime_r(&t, &tm) != nullptr;
}

}  // namespace

std::string format_ics_date_time(std::int64_t unix_seconds) {
  std::tm tm{};
  if (!utc_fields(unix_seconds, tm)) return "";
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

std::string format_ics_date(std::int64_t unix_seconds) {
  std::tm tm{};
  if (!utc_fields(unix_seconds, tm)) return "";
  return fmt::format("{:04}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string IcsUids::next(std::int64_t id) {
  const int n = ++seen_[id];
  if (n == 1) return fmt::format("{}{}@tobrin", prefix_, id);
  return fmt::format("{}{}-{}@tobrin", prefix_, id, n);
}

void append_ics_line(std::string& out, std::string_view prefix, std::string_view value) {
  out += prefix;
  out += value;
  out += "\r\n";
}

}  // namespace tobrin::unback::personal
