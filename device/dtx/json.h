// JSON form of a dynamic value, for debug texts: records as objects keyed by
// their field names, bytes as hex text, dates and UUIDs as their text,
// non-finite reals as null.
#pragma once

#include <nlohmann/json.hpp>

#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {

// `Json` is nlohmann::json (keys sorted) or nlohmann::ordered_json (the
// dictionaries' own order).
template <class Json>
Json to_json_as(const Dynamic& v);
inline nlohmann::json to_json(const Dynamic& v) { return to_json_as<nlohmann::json>(v); }

}  // namespace tobrin::device::dtx
