// Installed-app display names by exact bundle identifier. The readers that
// name apps get a source of them from the backup service, which they ask only
// once their query has rows to name.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace tobrin::unback::personal {

using AppNames = std::map<std::string, std::string>;
using AppNamesSource = std::function<std::shared_ptr<const AppNames>()>;

// The non-empty name under exactly `bundle_id`, else "".
inline std::string app_name(const AppNames* names, const std::string& bundle_id) {
  if (!names || bundle_id.empty()) return "";
  const auto it = names->find(bundle_id);
  return it == names->end() ? std::string() : it->second;
}

}  // namespace tobrin::unback::personal
