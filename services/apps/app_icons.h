// App versions and icons of the selected device. get_app_icons() answers
// with the icons already known (as data URLs) and fetches the others from
// the device's springboard within a deadline; an app the device has no icon
// for is remembered as icon-less, but a transport failure stops the fetching
// and leaves the remaining apps unknown (asked again next time).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "device/services/app_record.h"

namespace tobrin::services::apps {

void remember_app_versions(const std::string& udid, const std::vector<device::services::AppRecord>& apps);
// The version recorded for an app of the device ("" when unknown).
std::string app_version(const std::string& udid, const std::string& bundle_id);

struct AppIcons {
  std::map<std::string, std::string> icons;  // bundle id -> "data:image/png;base64,..."
  std::vector<std::string> pending;          // not fetched (the device stopped answering)
};
AppIcons get_app_icons(const std::vector<std::string>& bundle_ids, bool force_refresh);
void reset_app_icons_ForTesting();

}  // namespace tobrin::services::apps
