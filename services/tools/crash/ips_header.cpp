/*
 * Parses the first line of a report's opening bytes with exceptions off and copies up to three
 * texts out of the object, giving none when the line does not parse or all three stay empty.
 */
#include "services/tools/crash/ips_header.h"

#include <nlohmann/json.hpp>

#include "services/tools/crash/ips_keys.h"

namespace tobrin::services::tools::crash {

namespace {

std::string text_entry(const nlohmann::json& header, std::string_view k) {
  auto it = header.find(k);
  return it != header.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<IpsHeader> parse_ips_header(std::string_view head) {
  std::string_view line = head.substr(0, head.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto header = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (!header.is_object()) return std::nullopt;
  IpsHeader out;
  out.process = text_entry(header, key::kAppName);
  if (out.process.empty()) out.process = text_entry(header, key::kName);
  out.bug_type = text_entry(header, key::kBugType);
  // An integer kind has no text for text_entry to return, so its digits are taken here: 309
  // becomes "309", while 3.5 leaves the kind empty.
  if (auto it = header.find(key::kBugType); it != header.end() && it->is_number_integer()) out.bug_type = it->dump();
  out.time = text_entry(header, key::kTimestamp);
  if (out.process.empty() && out.bug_type.empty() && out.time.empty()) return std::nullopt;
  return out;
}

}  // namespace tobrin::services::tools::crash
