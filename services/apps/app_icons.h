// Icons of the selected device's apps. get_app_icons() answers with the
// icons stored for the apps' current versions, fetches the others from the
// device's springboard within a deadline (storing them in the icon cache,
// icon_cache.h), then takes what other devices or the App Store cache hold,
// and hands what is still unknown to a background App Store lookup: those
// apps are returned as pending and reported done, with the icons found, by
// the event "appIconUpdate" within 20 seconds. An app the device has no icon
// for (no answer, or the device's generic image) is remembered as icon-less,
// so the device is not asked again at that version, but other devices and
// the App Store are; a transport failure stops the fetching and leaves the
// remaining apps unknown (asked again next time; an outdated stored icon is
// still shown).
//
// One device exchange for icons runs at a time in the whole process.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "services/apps/icon_cache.h"
#include "services/devices/device_access.h"

namespace tobrin::services::apps {

struct AppIcons {
  std::map<std::string, std::string> icons;  // bundle id -> icon URL
  std::vector<std::string> pending;          // not fetched (the device stopped answering)
};
AppIcons get_app_icons(const devices::DeviceAccess& access, const std::vector<std::string>& bundle_ids,
                       bool force_refresh);

// Asked of the springboard once per device: its answer is the generic image
// the device gives apps without an icon of their own.
inline constexpr std::string_view kReferenceIconBundleId = "com.tobrin.reference-icon.none";

// Starts, in the background, the fetching of the device's missing or
// outdated icons (30 apps per device exchange); every batch that changed an
// icon is reported by "appIconUpdate" with "hot" set. Returns at once; no
// second prefetch runs for a device while one does, and a prefetch stops
// before its next batch once another device (or none) is selected. The
// prefetch keeps its own copy of `access` (it shares the selection).
void prefetch_device_icons(const devices::DeviceAccess& access, const std::string& udid);
// True while a prefetch of the device runs (tests).
bool prefetch_running_ForTesting(const std::string& udid);
// Forgets the reference images (tests).
void reset_reference_icons_ForTesting();

}  // namespace tobrin::services::apps
