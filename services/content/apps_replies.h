// The app readers' answers as the bridge's replies: the installed apps and
// the home-screen layout.
#pragma once

#include <string>

#include "core/api_result.h"
#include "unback/readers/apps/installed_apps.h"

namespace tobrin::services::content {

core::ApiResult ReadUnbackInstalledApps(const std::string& unback_path, const unback::apps::AppNameMap& names);
// Data: the layout as the reader writes it.
core::ApiResult ReadUnbackHomeScreen(const std::string& unback_path, const unback::apps::AppNameMap& names);

}  // namespace tobrin::services::content
