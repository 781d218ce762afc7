// The selected rows of an export payload (the JSON array of the records that
// the viewer sent), or every row of the backup when nothing is selected.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "unback/export/record_view.h"

namespace tobrin::unback::personal {

using export_::kMaxPayloadDepth;

// The payload's records, or nullopt when it selects nothing (blank, JSON
// null, an empty array). Text that is not JSON, JSON nested deeper than
// kMaxPayloadDepth, or a value that is not an array of records fails.
Result<std::optional<nlohmann::json>> decode_payload_array(std::string_view payload);

// Decodes the payload with `from` (which reads one record through a
// RecordView); calls `read_all` when nothing is selected. Payload errors,
// a misfit field among them, are kMalformed.
template <class T>
Result<std::vector<T>> parse_json_rows(std::string_view payload, T (*from)(const export_::RecordView&),
                                       const std::function<Result<std::vector<T>>()>& read_all) {
  auto array = TRY(decode_payload_array(payload));
  if (!array) return read_all();
  std::vector<T> out;
  const auto records = TRY(export_::payload_records(*array, "export payload"));
  out.reserve(records.size());
  for (const auto& r : records) out.push_back(from(r));
  TRY(export_::payload_status(records));
  return out;
}

}  // namespace tobrin::unback::personal
