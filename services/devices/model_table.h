// The device model table built into the program (product type -> marketing
// name, chip, RAM, screens) and the step of the information sheet that copies
// a model's values into it.
//
// The table is parsed on its first lookup, once per process, safely under
// concurrent first use; a document that does not parse is logged and leaves
// the table empty for the run. Lookups only read afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace tobrin::services::devices {

struct ScreenSpec {
  double size = 0;
  std::string type;
  std::int64_t ppi = 0;
  std::int64_t refresh = 0;
  std::int64_t width = 0;   // only on a cover screen
  std::int64_t height = 0;  // only on a cover screen

  static constexpr auto json_fields() {
    return std::tuple{json_field("size", &ScreenSpec::size),     json_field("type", &ScreenSpec::type),
                      json_field("ppi", &ScreenSpec::ppi),       json_field("refresh", &ScreenSpec::refresh),
                      json_field("width", &ScreenSpec::width, kJsonOmitEmpty),
                      json_field("height", &ScreenSpec::height, kJsonOmitEmpty)};
  }
  nlohmann::ordered_json to_json() const { return to_json_record(*this); }
};

struct DeviceModelSpec {
  std::string name;
  std::string chip;
  double ram = 0;
  double ram_high = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<ScreenSpec> screen;
  std::optional<ScreenSpec> outer_screen;
};

// The embedded document (generated from tools/gen_model_table.py).
extern const std::string_view kDeviceModelTableJson;

// The row of the exact (case-sensitive) product type, or nullopt.
std::optional<DeviceModelSpec> lookup_device_model(std::string_view product_type);
// Number of rows of the loaded table.
std::size_t device_model_count();

// Fills Marketing-name, Main-screen-width/-height (when unusable), ChipName,
// RAM, RAMHigh, Screen and OuterScreen from the row of sheet["ProductType"].
// A missing or non-text product type changes nothing; an unknown one is
// logged at Info. `sheet` must be a JSON object.
void model_hardware_info(nlohmann::ordered_json& sheet);

// Parses a model document; exposed so tests can feed a broken one.
std::optional<std::map<std::string, DeviceModelSpec, std::less<>>> parse_device_model_table(std::string_view json,
                                                                                             std::string* error);

}  // namespace tobrin::services::devices
