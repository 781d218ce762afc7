// Files of an extracted backup tree by their "/"-separated tree paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "plist/value.h"

namespace tobrin::unback::common {

std::filesystem::path tree_file(const std::string& unback_path, std::string_view relative);

// The whole file decoded as a property list whose top level is a dictionary.
Result<plist::Dictionary> read_plist_file(const std::filesystem::path& path);

}  // namespace tobrin::unback::common
