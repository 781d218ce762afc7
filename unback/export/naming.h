// Where export files go and what they are called: names cleaned of what
// Windows forbids, names free both in an export's used-name set and on disk,
// the companion folder beside an export file, file copies and the local
// date-time texts of export cells.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "base/local_hours.h"
#include "base/result.h"

namespace tobrin::unback::export_ {

// Lower-case forms of the names handed out for one target folder; owned by
// one export on one thread.
using UsedNames = std::set<std::string, std::less<>>;

// The name trimmed of Unicode white space; '"' '*' '/' ':' '<' '>' '?' '\'
// '|' and code points below U+0020 become '_'; trailing blanks and dots go;
// at most 120 code points, keeping an extension shorter than that. The
// fallback when nothing is left.
std::string sanitize_file_name(std::string_view name, std::string_view fallback);
// The same character rule; blanks and dots go at both ends; no length cut;
// "export" when nothing is left.
std::string sanitize_file_stem(std::string_view name);
inline constexpr std::string_view kFileStemFallback = "export";

// The cleaned name, or "stem_N.ext" with the first N from 1 that is free:
// not in `used` (compared in lower case) and with nothing of that name in
// the folder (any failed status query counts as free). Records the result.
std::string unique_output_name(std::string_view folder, std::string_view name, UsedNames& used);

// The lower-case form used by the used-name sets (Unicode simple mapping).
std::string lower_name(std::string_view name);

// The file's companion folder: the path without its extension (the last dot
// of the last element), cleaned. "a/Contacts.csv" gives "a/Contacts".
std::string export_media_dir(std::string_view path);

// Copies the regular file `from` below `source` to `to` below `dest`, both
// reached beneath their folders (a link leaving either is never followed;
// `to`'s parent must exist). The target is written through a temporary
// beside it and renamed over it (mode 0666 less the umask), so a failed copy
// leaves no partial file.
Result<void> copy_file(const ConfinedDir& source, std::string_view from, const ConfinedDir& dest, std::string_view to);
// The same into a new file created exclusively: a target that exists, even
// one that appeared a moment ago or a link, fails the copy and is left as it
// was. A copy failing half-way removes what it wrote.
Result<void> copy_file_exclusive(const ConfinedDir& source, std::string_view from, const ConfinedDir& dest,
                                 std::string_view to);

// Local date-time texts of Unix seconds; "" for 0 and below.
// "YYYY-MM-DD hh:mm" and "YYYY-MM-DD hh:mm:ss".
std::string format_unix_date_time(std::int64_t seconds);
std::string format_unix_date_time_long(std::int64_t seconds);

// "YYYY-MM-DD" of the UTC day; "" for 0 and below. All-day events are stored
// as the UTC midnights of their dates, which no local rendering keeps.
std::string format_unix_date_utc(std::int64_t seconds);
// An instant of an all-day event's last day: its stored end is the midnight
// after that day (or a moment before it); never before the start.
inline std::int64_t all_day_last_moment(std::int64_t start, std::int64_t end) { return end <= start ? start : end - 1; }

// format_unix_date_time for many times in a row (a chat's, in time order):
// the local offset is looked up once per hour of time and checked at both
// ends of it; an hour in which it changes, or one the offset alone does not
// explain (leap seconds), is formatted time by time.
class LocalMinuteTexts {
 public:
  // Valid until the next call.
  std::string_view text(std::int64_t seconds);

 private:
  SteadyLocalHours hours_;
  char buf_[16] = {};
  std::string slow_;
};

// The proposed name of an export file: stem + "_YYYYMMDD_HHMMSS" (local time
// now) + extension (with its dot, or "").
std::string default_export_name(std::string_view stem, std::string_view extension);

// The texts of message keys in the current language, same order and length.
std::vector<std::string> localize_headers(std::span<const std::string> keys);

}  // namespace tobrin::unback::export_
