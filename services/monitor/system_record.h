// How samples are recorded: the JSON clean-up every recorded sample passes,
// and the compact form of a system sample (process rows cut down to their id
// and the recorded attributes) with the process identities the session keeps
// for the record summary. Pure functions on JSON values.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/monitor/system_payload.h"

namespace tobrin::services::monitor {

// Replaces every NaN float inside `v` by null, in place, and returns `v`.
// Infinities stay (the record's encoder writes them as null).
nlohmann::json& sanitize_for_json(nlohmann::json& v);

// True for null, integers equal to 0 and floats equal to 0 (NaN is not zero).
bool is_zero_value(const nlohmann::json& v);

// {"pid": the row's "pid", else its "Pid"} plus each recorded attribute the
// row has with a value that is not zero.
nlohmann::json compact_process_row(const nlohmann::json& row);

// The sample with its process rows compacted; unchanged when its process
// list is not a list of maps.
nlohmann::json compact_system_sample(const nlohmann::json& sample);
// The same for a tick's payload, read straight from its rows.
nlohmann::json compact_system_sample(const SystemPayload& payload);

// The identity keys each row has (ids, names, bundle id, display name, the
// identity's texts over the row's own); none when the payload holds no
// non-empty list of maps.
std::optional<std::vector<nlohmann::json>> process_identities(const SystemPayload& payload);

}  // namespace tobrin::services::monitor
