// Reopening a saved record for the read-monitor page: the file is streamed
// (1 MiB reads, token by token, numbers kept as text), system points are
// slimmed to what the page draws, and the streams are thinned until the
// document fits 64 MiB: at most 60,000 points per stream, then up to three
// passes that cut the largest stream (never below 3,000 points). The result
// goes to a cache file the page fetches through the local-file handler.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "services/monitor/json_value.h"

namespace tobrin::services::monitor {

inline constexpr std::uint64_t kLoadBufferSize = 1048576;
inline constexpr std::uint64_t kDocumentBudget = 67108864;
inline constexpr std::size_t kPointCap = 60000;
inline constexpr std::size_t kThinningFloor = 3000;
inline constexpr int kSizePasses = 3;
inline constexpr std::size_t kCacheFilesKept = 2;

// Which keys of a system point the page draws, block by block.
struct PointFieldGroup {
  std::string_view key;
  std::vector<std::string_view> fields;
};
const std::vector<PointFieldGroup>& point_field_groups();
// The keys kept of a wanted process row and of the record's process summary.
const std::vector<std::string_view>& wanted_process_keys();
const std::vector<std::string_view>& process_summary_keys();

struct RecordLoadInfo {
  std::int64_t fileSize = 0;
  bool sampled = false;
  bool trimmed = false;
  std::map<std::string, std::int64_t> totalPoints;
  std::map<std::string, std::int64_t> keptPoints;
  static constexpr auto json_fields() {
    return std::tuple{json_field("fileSize", &RecordLoadInfo::fileSize), json_field("sampled", &RecordLoadInfo::sampled),
                      json_field("trimmed", &RecordLoadInfo::trimmed),
                      json_field("totalPoints", &RecordLoadInfo::totalPoints),
                      json_field("keptPoints", &RecordLoadInfo::keptPoints)};
  }
  nlohmann::json to_json() const { return nlohmann::json(to_json_record(*this)); }
};

// The error of a file above the load limit; its text holds the fragment the
// error mapper shows as monitor_file_too_large.
struct RecordFileTooLarge {
  std::int64_t size = 0;
  std::int64_t limit = 0;
};
Error record_file_too_large_error(std::int64_t size, std::int64_t limit);

using RecordDocument = std::map<std::string, JsonValue>;

struct LoadedRecord {
  RecordDocument document;
  RecordLoadInfo info;
};

Result<LoadedRecord> load_record_file(const std::filesystem::path& path, const std::vector<std::int64_t>& pids);

// k of the points, evenly spaced, always the first and the last (k < n);
// the points themselves when k >= n.
JsonValue::Array even_sample(JsonValue::Array points, std::size_t k);

// Streams by name; a null stream is absent from the map's value (nullopt).
using RecordStreams = std::map<std::string, std::optional<JsonValue::Array>>;
// The point cap, then the size passes; counts what it cut into `info`.
void downsample_record(RecordStreams& streams, std::int64_t budget, RecordLoadInfo& info);

// Bytes of the standard encoding with its line feed.
std::uint64_t encoded_size(const JsonValue& v);
std::uint64_t encoded_size(const RecordDocument& document);

// Writes the document to a new cache file in data folder/monitor-cache
// (two newest of this process kept) and returns its path.
Result<std::string> write_record_cache(const RecordDocument& document);

}  // namespace tobrin::services::monitor
