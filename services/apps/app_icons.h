// Icons of the selected device's apps. get_app_icons() answers with the
// icons stored for the apps' current versions, fetches the others from the
// device's springboard within a deadline (storing them in the icon cache,
// icon_cache.h), and hands what is still unknown to a background App Store
// lookup: those apps are returned as pending and reported done, with the
// icons found, by the event "appIconUpdate" within 20 seconds. An app the
// device has no icon for is remembered as icon-less; a transport failure
// stops the fetching and leaves the remaining apps unknown (asked again next
// time; an outdated stored icon is still shown for them).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "services/apps/icon_cache.h"

namespace tobrin::services::apps {

struct AppIcons {
  std::map<std::string, std::string> icons;  // bundle id -> icon URL
  std::vector<std::string> pending;          // not fetched (the device stopped answering)
};
AppIcons get_app_icons(const std::vector<std::string>& bundle_ids, bool force_refresh);

}  // namespace tobrin::services::apps
