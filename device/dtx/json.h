// JSON form of a dynamic value, for debug texts: records as objects keyed by
// their field names, bytes as hex text, dates and UUIDs as their text,
// non-finite reals as null.
#pragma once

#include <nlohmann/json.hpp>

#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {

nlohmann::json to_json(const Dynamic& v);

}  // namespace tobrin::device::dtx
