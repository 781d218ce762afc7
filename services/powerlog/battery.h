// The battery page's series: level, detailed samples, low-power mode and the
// periods the device was off. No unit is converted; the page labels them.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "services/powerlog/row_value.h"
#include "services/powerlog/segments.h"

namespace tobrin::services::powerlog {

inline constexpr std::string_view kBatteryLevelTable = "PLBatteryAgent_EventBackward_BatteryUI";
inline constexpr std::string_view kBatteryDetailTable = "PLBatteryAgent_EventBackward_Battery";
inline constexpr std::string_view kLowPowerModeTable = "PLBatteryAgent_EventForward_LowPowerMode";
inline constexpr std::string_view kShutdownTable = "PLBatteryAgent_EventPoint_BatteryShutdown";

nlohmann::ordered_json battery_level_rows(PowerlogQuery& query);
// Written as JSON text, in the form the tree of the same rows would dump.
JsonText battery_detail_rows(PowerlogQuery& query);
nlohmann::ordered_json low_power_mode_rows(PowerlogQuery& query);

struct ShutdownEvent {
  double shutdown_at = 0;
  double boot_at = 0;
  double voltage = 0;
};
// Off for at least a minute, with a voltage, at an absolute time; one event per whole second.
std::vector<ShutdownEvent> detect_shutdowns(const std::vector<Row>& rows);
// The shutdown rows of the files dated after the next day, in date and time
// order, until one reaches past `window_end`.
std::vector<Row> read_look_ahead_rows(const std::filesystem::path& folder, std::string_view date, double window_end);
// The date's shutdowns, the look-ahead included.
nlohmann::ordered_json shutdown_events(PowerlogQuery& query, const std::filesystem::path& folder, std::string_view date);

}  // namespace tobrin::services::powerlog
