// Version comparison and what the remote configuration says about updating.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "server/remote_config.h"

namespace tobrin::server {

// Two whole texts that are 64-bit integers compare as numbers; otherwise
// the "."-separated parts do, each trimmed and read as an integer (not a
// number: 0; out of range: the nearest limit), a missing part being 0.
// -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b);
// Above the application's version; "" never is.
bool is_newer_version(std::string_view version);

struct PackageInfo {
  std::string url;     // winUrl, trimmed
  std::string sha256;  // winSha256, trimmed, lower case
};
PackageInfo windows_package_info(const RemoteConfig& config);

// Whether `url` lies below `prefix` ("https://<host>/"), compared exactly.
bool has_package_prefix(std::string_view url, std::string_view prefix);

}  // namespace tobrin::server
