// The device version test of the device tools: ProductVersion read as one to
// three dot-separated numbers (a missing minor or patch number counts 0).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace tobrin::services::tools {

Result<std::array<std::int64_t, 3>> parse_device_version(std::string_view version);
// False for a version that does not parse.
bool major_at_least(std::string_view version, std::int64_t major);

}  // namespace tobrin::services::tools
