// How the pages place one date on the device's clock: the zone offset, the
// day window, where the data end, and whether app times on external power
// must be subtracted (which depends on the system version).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>
#include <optional>

#include "base/result.h"
#include "services/powerlog/segments.h"

namespace tobrin::services::powerlog {

struct PluggedTimeRule {
  bool subtract_plugged = false;
  bool subtract_background_plugged = true;
};

// The leading major build number of the latest build record (nullopt: none).
std::optional<int> latest_build_number(PowerlogQuery& query);
PluggedTimeRule plugged_time_rule(PowerlogQuery& query);
// The JSON of GetArchiveTimezone for an open context.
nlohmann::ordered_json archive_timezone_json(PowerlogQuery& query);

}  // namespace tobrin::services::powerlog
