// What the crash-log list tells of a report in the device's JSON form
// without opening it: who it is about, its kind and when it was written,
// all from the header object on the report's first line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tobrin::services::tools::crash {

// The list reads no more of a report than this; real headers are far smaller.
inline constexpr std::size_t kMaxHeaderBytes = 16384;

struct IpsHeader {
  std::string process;   // `app_name`, else `name`; "" when neither is a text
  std::string bug_type;  // `bug_type` as text (a number written in decimal)
  std::string time;      // `timestamp` as the device wrote it
};

// The header of a report whose first bytes are `head`: its first line, or
// all of `head` when it holds no line feed. None when that line is not a
// JSON object or carries none of the three entries.
std::optional<IpsHeader> parse_ips_header(std::string_view head);

}  // namespace tobrin::services::tools::crash
