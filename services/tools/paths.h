// Path rules of the device tool pages: the canonical forms of device paths
// (AFC, "." or "./..." relative to the service's root) and of container paths
// (instruments listings, always absolute), the last element of a path taken
// with Windows rules, and the PC target of a copy kept inside its folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace tobrin::services::tools {

// Trimmed, "\" turned into "/"; "", ".", "/" and "./" give "."; "/x" gives
// "./x"; "./x" stays; anything else gets "./" in front. No ".." processing
// and no removal of doubled or trailing "/".
std::string clean_device_path(std::string_view path);
// Trimmed, "\" turned into "/"; "", ".", "/" and "./" give "/"; "./x" gives
// "/x"; "/x" stays; anything else gets "/" in front.
std::string clean_container_path(std::string_view path);

// The last element with "/" and "\" both separators; trailing separators are
// ignored. "" when nothing is left.
std::string windows_last_element(std::string_view path);
// The folder part of `path` ("/" and "\" both separators), "" when none.
std::string windows_folder_part(std::string_view path);

// A PC copy's target: `folder` joined with the last element of `source`.
// Refused (kMalformed) when that element is "", ".", ".." or holds a drive
// colon, so that no copy lands outside the chosen folder.
Result<std::string> pc_target_in(std::string_view folder, std::string_view source);

// `dir` without trailing "/" characters, then "/", then `name`; a folder of
// "." or "" gives "./name" and a folder of "/" gives "/name".
std::string child_path(std::string_view dir, std::string_view name);

}  // namespace tobrin::services::tools
