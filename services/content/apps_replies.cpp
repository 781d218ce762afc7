#include "services/content/apps_replies.h"

#include "services/content/replies.h"
#include "unback/readers/apps/home_screen.h"

namespace tobrin::services::content {

core::ApiResult ReadUnbackInstalledApps(const std::string& unback_path, const unback::apps::AppNameMap& names) {
  return records_reply(unback::apps::read_installed_apps(unback_path, names));
}

core::ApiResult ReadUnbackHomeScreen(const std::string& unback_path, const unback::apps::AppNameMap& names) {
  return json_text_reply(unback::apps::read_home_screen(unback_path, names));
}

}  // namespace tobrin::services::content
