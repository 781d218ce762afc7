// Text rules on the domains of the manifest database and on the selection
// ids of a partial backup, shared by the app listing, the partial backup,
// the app extraction and the pruning.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace tobrin::unback::format {

bool is_app_domain(std::string_view domain);
// The bundle id of an app domain (its container, group or extension), or "".
std::string bundle_id_from_domain(std::string_view domain);
// True when an app domain belongs to one of `bundle_ids`.
bool domain_of_kept_apps(std::string_view domain, const std::set<std::string, std::less<>>& bundle_ids);

struct SystemDataId {
  std::string category;  // trimmed; empty for an app's id
  bool is_system_data = false;
};
// "sysdata:<key>" names a system-data category; any other id is a bundle id.
SystemDataId parse_system_data_id(std::string_view id);

}  // namespace tobrin::unback::format
