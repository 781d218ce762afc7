// PcFileService: the screenshot folder on the PC — list, delete, rename.
// Delete and rename act only on regular files of a screenshot folder; a
// rename never replaces another file. No state.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/api_result.h"
#include "services/devices/device_access.h"

namespace tobrin::services::tools {

inline constexpr std::string_view kErrNameInvalid = "file name is invalid";
inline constexpr std::string_view kErrNameExists = "file name already exists";
inline constexpr std::string_view kErrNotAScreenshot = "not a picture of the screenshot folder";

class PcFileService {
 public:
  core::ApiResult ListPCDir(const std::string& folder);
  core::ApiResult DeleteScreenshot(const std::string& path);
  core::ApiResult RenameScreenshot(const std::string& path, const std::string& new_name);
};

// Lets the data folders name the selected device's screenshot folder (the
// selection lives in `access`, which the provider keeps).
void install_selected_device_provider(devices::DeviceAccessPtr access);

// The path as the window's local-file handler serves it: a drive colon
// dropped, "\" as "/", each segment percent-encoded, a leading "/".
std::string to_file_url_path(std::string_view path);

}  // namespace tobrin::services::tools
