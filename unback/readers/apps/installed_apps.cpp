#include "unback/readers/apps/installed_apps.h"


#include "base/file_util.h"
#include "plist/plist.h"
#include "unback/common/backup_db.h"
#include "unback/common/display_value.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/apps/app_words.h"

namespace tobrin::unback::apps {
namespace {

constexpr int kMaxDepth = 64;

std::string walk(const plist::Dictionary& entry, int depth) {
  if (depth > kMaxDepth) return {};
  for (auto key : words::kAppNameKeys)
    if (std::string name = common::format_display_value(entry.find(key)); !name.empty()) return name;
  for (auto key : words::kAppContainerKeys) {
    const plist::Value* v = entry.find(key);
    if (const auto* nested = v ? v->get_if<plist::Dictionary>() : nullptr)
      if (std::string name = walk(*nested, depth + 1); !name.empty()) return name;
  }
  return {};
}

std::string string_under(const plist::Dictionary& entry, std::string_view key) {
  const plist::Value* v = entry.find(key);
  const auto* s = v ? v->get_if<plist::String>() : nullptr;
  return s ? s->value : std::string();
}

}  // namespace

std::string walk_app_plist_values(const plist::Dictionary& entry) { return walk(entry, 0); }

namespace {

// The app groups of an older list, in file order; none for a list keyed by bundle id.
std::vector<std::pair<std::string_view, const plist::Dictionary*>> app_groups(const plist::Dictionary& top) {
  std::vector<std::pair<std::string_view, const plist::Dictionary*>> out;
  for (const auto& entry : top.entries)
    for (auto key : words::kAppGroupKeys)
      if (entry.key == key)
        if (const auto* group = entry.value.get_if<plist::Dictionary>()) out.emplace_back(key, group);
  return out;
}

void add_apps(const plist::Dictionary& list, std::string_view group, const AppNameMap& names,
              std::vector<InstalledApp>& apps) {
  apps.reserve(apps.size() + list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const auto* entry = list.entries[i].value.get_if<plist::Dictionary>();
    if (!entry) continue;
    const std::string& id = list.entries[i].key;
    InstalledApp app{.BundleID = id, .DisplayName = walk_app_plist_values(*entry),
                     .Version = string_under(*entry, words::kAppVersionKey),
                     .AppType = string_under(*entry, words::kAppTypeKey)};
    if (app.AppType.empty()) app.AppType = group;
    if (app.DisplayName.empty()) {
      const auto known = names.find(id);
      app.DisplayName = known != names.end() && !known->second.empty() ? known->second : id;
    }
    apps.push_back(std::move(app));
  }
}

}  // namespace

Result<std::vector<InstalledApp>> read_installed_apps(const std::string& unback_path, const AppNameMap& names) {
  if (!common::tree_file_path(unback_path, common::tree::kInstalledAppsPlist)) return std::vector<InstalledApp>{};
  auto top = common::read_tree_plist(unback_path, common::tree::kInstalledAppsPlist);
  if (!top) return fail(common::unreadable_data(common::tree::kInstalledAppsPlist, std::move(top).error()));
  std::vector<InstalledApp> apps;
  const auto groups = app_groups(*top);
  if (groups.empty()) add_apps(*top, "", names, apps);
  for (const auto& [key, group] : groups) add_apps(*group, key, names, apps);
  return apps;
}

AppNameMap read_home_screen_app_names(const std::string& unback_path, const AppNameMap& preloaded) {
  AppNameMap out;
  if (auto list = common::read_tree_plist(unback_path, words::kNameListPlist)) {
    for (std::size_t i = 0; i < list->size(); ++i)
      if (const auto* entry = list->entries[i].value.get_if<plist::Dictionary>())
        if (std::string name = walk_app_plist_values(*entry); !name.empty()) out[list->entries[i].key] = std::move(name);
  }
  for (const auto& [id, name] : preloaded) {
    if (name.empty()) continue;
    if (auto& slot = out[id]; slot.empty()) slot = name;
  }
  return out;
}

}  // namespace tobrin::unback::apps
