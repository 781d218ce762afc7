/*
 * Turns live system samples into the smaller form that is recorded. Both overloads of
 * compact_system_sample pass rows through compact_process_row, which relies on is_zero_value to
 * drop attributes that carry no information, so a sample gives the same result as JSON or as a
 * payload. A list holding even one row that is not a map is kept as it is instead of being partly
 * compacted. The functions share no state; sanitize_for_json changes its argument, while the
 * others build new values and leave the input intact.
 */
#include "services/monitor/system_record.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "services/monitor/record_words.h"

namespace tobrin::services::monitor {
namespace {

// A list whose every element is a map (an empty list counts).
bool is_list_of_maps(const nlohmann::json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    if (!e.is_object()) return false;
  }
  return true;
}

// The pointer aims into `map` and lives only as long as it does. A value that is not an object has
// no keys, so it gives nullptr too.
const nlohmann::json* find(const nlohmann::json& map, std::string_view key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

}  // namespace

nlohmann::json& sanitize_for_json(nlohmann::json& v) {
  if (v.is_number_float()) {
    if (std::isnan(v.get<double>())) v = nullptr;
  } else if (v.is_object() || v.is_array()) {
    // Iterating an object yields its values, so one loop serves both containers; the reference is
    // needed for the change to reach the original.
    for (auto& e : v) sanitize_for_json(e);
  }
  return v;
}

bool is_zero_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return true;
    case nlohmann::json::value_t::number_integer: return v.get<std::int64_t>() == 0;
    case nlohmann::json::value_t::number_unsigned: return v.get<std::uint64_t>() == 0;
    // -0.0 compares equal to 0 and is dropped; NaN compares unequal and is kept.
    case nlohmann::json::value_t::number_float: return v.get<double>() == 0;
    default: return false;
  }
}

nlohmann::json compact_process_row(const nlohmann::json& row) {
  nlohmann::json out = nlohmann::json::object();
  // Presence decides, not the value: a "pid" that is null still wins over "Pid". The id is also
  // exempt from the zero test, so pid 0 is kept.
  if (const auto* pid = find(row, kPidKey)) {
    out[std::string(kPidKey)] = *pid;
  } else if (const auto* alt = find(row, kPidAltKey)) {
    out[std::string(kPidKey)] = *alt;
  }
  for (auto key : kRecordedProcessAttributes) {
    const auto* v = find(row, key);
    // In the compact row a missing attribute can therefore mean absent, null or zero: threadCount
    // 0 leaves no key.
    if (v != nullptr && !is_zero_value(*v)) out[std::string(key)] = *v;
  }
  return out;
}

nlohmann::json compact_system_sample(const nlohmann::json& sample) {
  const auto* rows = sample.is_object() ? find(sample, kPointProcessesKey) : nullptr;
  if (rows == nullptr || !is_list_of_maps(*rows)) return sample;
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [k, v] : sample.get_ref<const nlohmann::json::object_t&>()) {
    if (k != kPointProcessesKey) out[k] = v;
  }
  nlohmann::json compact = nlohmann::json::array();
  compact.get_ref<nlohmann::json::array_t&>().reserve(rows->size());
  for (const auto& row : *rows) compact.push_back(compact_process_row(row));
  out[std::string(kPointProcessesKey)] = std::move(compact);
  return out;
}

namespace {

bool all_maps(const std::vector<ProcessRow>& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const ProcessRow& r) { return r.attributes.is_object(); });
}

}  // namespace

nlohmann::json compact_system_sample(const SystemPayload& payload) {
  nlohmann::json out = payload.blocks;
  // Indexing creates the key with a null value, so the early return below still yields a
  // "processes" entry, as the payload's text does.
  auto& rows = out[std::string(kPointProcessesKey)];
  if (!payload.processes) return out;  // null
  rows = nlohmann::json::array();
  rows.get_ref<nlohmann::json::array_t&>().reserve(payload.processes->size());
  // Rows that are not all maps come from a sample without a table: they go
  // as they are, with nothing to add.
  const bool compact = all_maps(*payload.processes);
  for (const auto& row : *payload.processes) rows.push_back(compact ? compact_process_row(row.attributes) : row.attributes);
  return out;
}

std::optional<std::vector<nlohmann::json>> process_identities(const SystemPayload& payload) {
  // all_maps holds for an empty list, hence the separate test for emptiness.
  if (!payload.processes || payload.processes->empty() || !all_maps(*payload.processes)) return std::nullopt;
  std::vector<nlohmann::json> out;
  out.reserve(payload.processes->size());
  for (const auto& row : *payload.processes) {
    nlohmann::json id = nlohmann::json::object();
    for (auto key : kProcessIdentityKeys) {
      // The identity's text comes first; the row's own value is used only when there is none, and
      // a key with neither is left out.
      if (const std::string* text = identity_text(row, key)) {
        id[std::string(key)] = *text;
      } else if (const auto* v = find(row.attributes, key)) {
        id[std::string(key)] = *v;
      }
    }
    out.push_back(std::move(id));
  }
  return out;
}

}  // namespace tobrin::services::monitor
