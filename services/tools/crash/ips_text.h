// The crash report converter: a report in the device's JSON form (header
// object on line 1, body object on the lines after it) becomes classic
// crash-log text; every other file, and a report the renderer cannot
// process, comes back exactly as stored. No state; writes nothing but one
// error record when a report is abandoned.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin::services::tools::crash {

// Bounds of the reader: one line with its line break, and the whole file.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;
inline constexpr std::size_t kMaxReportBytes = 64u << 20;

// The rendered report, or the file as stored; an empty text and the read
// error when the file cannot be read (or exceeds kMaxReportBytes).
Result<std::string> ips_to_text(const std::string& path);
// The same for a report already read; `name` is what a log record calls it.
std::string ips_content_to_text(std::string content, std::string_view name);
// The whole file as stored, at most kMaxReportBytes.
Result<std::string> read_report_file(const std::string& path);

// The same folder, the file name's characters that may not appear in a local
// file name replaced by "_".
std::string sanitize_report_file_name(const std::string& path);

// The file split at line feeds (a carriage return before one dropped); an
// error for an unreadable file or a line over kMaxLineBytes.
Result<std::vector<std::string>> read_report_lines(const std::string& path);
Result<std::vector<std::string>> split_report_lines(std::string_view content, std::string_view name);
// Header from line 1, body from the rest concatenated; both or neither.
std::optional<std::pair<nlohmann::json, nlohmann::json>> decode_json_object(const std::vector<std::string>& lines);
// Throws ConversionFailure (formatters.h) when a required value is of
// another type or out of range.
std::string render_ips_report(const std::vector<std::string>& lines);

}  // namespace tobrin::services::tools::crash
