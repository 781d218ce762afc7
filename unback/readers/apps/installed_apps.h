// The apps an extracted backup lists, and the bundle id → name map the
// home-screen reader names its items with.
#pragma once

#include <string>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "plist/value.h"

namespace tobrin::unback::apps {

// Bundle id → display name of the apps on the connected device; the caller
// passes a snapshot it fetched under the backup service's lock.
using AppNameMap = std::map<std::string, std::string>;

struct InstalledApp {
  std::string BundleID;
  std::string DisplayName;
  std::string Version;
  std::string AppType;
  static constexpr auto json_fields() {
    return std::tuple{json_field("BundleID", &InstalledApp::BundleID),
                      json_field("DisplayName", &InstalledApp::DisplayName),
                      json_field("Version", &InstalledApp::Version),
                      json_field("AppType", &InstalledApp::AppType)};
  }
};

// The first display name in the entry's name keys, else in its container
// dictionaries (depth first; arrays are not searched); "" when none. Nesting
// deeper than 64 levels gives nothing.
std::string walk_app_plist_values(const plist::Dictionary& entry);

// The list in the file's own order; [] without an app list; an unreadable or
// undecodable list is an error.
Result<std::vector<InstalledApp>> read_installed_apps(const std::string& unback_path, const AppNameMap& names);

// The backup's own names first, then `preloaded` for the ids still without
// one. Never fails: a missing or undecodable name list leaves `preloaded`.
AppNameMap read_home_screen_app_names(const std::string& unback_path, const AppNameMap& preloaded);

}  // namespace tobrin::unback::apps
