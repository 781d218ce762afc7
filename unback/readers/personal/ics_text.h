// The shared pieces of the iCalendar and vCard texts: value escaping, UTC
// date-times, the calendar frame and identifiers unique within one file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tobrin::unback::personal {

// "\" doubled, then ";" and "," get a "\" before them, then CR LF, lone CR
// and LF each become "\n".
std::string ics_escape(std::string_view text);

// Unix seconds as UTC "YYYYMMDDTHHMMSSZ"; "" for an instant outside the
// years 0000..9999, which the form cannot hold.
std::string format_ics_date_time(std::int64_t unix_seconds);
// The UTC day of Unix seconds as "YYYYMMDD"; "" outside the years 0000..9999.
std::string format_ics_date(std::int64_t unix_seconds);

// Every line ends with CR LF.
inline constexpr std::string_view kIcsHeader =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tobrin//Tobrin Dev Tools//EN\r\nCALSCALE:GREGORIAN\r\n";
inline constexpr std::string_view kIcsFooter = "END:VCALENDAR\r\n";

// Hands out "<prefix><id>@tobrin", or "<prefix><id>-<n>@tobrin" for the n-th
// use of the same identifier in one file (records of two stores may share
// a row identifier).
class IcsUids {
 public:
  explicit IcsUids(std::string_view prefix) : prefix_(prefix) {}
  std::string next(std::int64_t id);

 private:
  std::string prefix_;
  std::map<std::int64_t, int> seen_;
};

// Appends "<prefix><value>\r\n".
void append_ics_line(std::string& out, std::string_view prefix, std::string_view value);

}  // namespace tobrin::unback::personal
