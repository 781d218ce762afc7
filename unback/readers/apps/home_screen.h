// The home-screen layout an extracted backup holds: dock, pages with apps,
// folders, widgets and web clips, the device class and the wallpaper.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/api_result.h"
#include "plist/value.h"
#include "unback/readers/apps/installed_apps.h"

namespace tobrin::unback::apps {

struct HomeScreenItem {
  std::string ID;
  std::string BundleID;
  std::string ContainerBundleID;
  std::string WidgetID;
  std::string Name;
  std::string Type;  // "app", "folder", "widget", "webclip", "unknown"
  std::string GridSize;
  int SpanRows = 0;
  int SpanColumns = 0;
  int Page = 0;  // -1 in the dock
  int Row = 0;
  int Column = 0;
  std::vector<HomeScreenItem> Items;
};

struct HomeScreenPage {
  int Index = 0;  // 1-based place in the stored page list
  std::vector<HomeScreenItem> Items;
};

struct HomeScreenLayout {
  std::string Source;
  std::string DeviceClass;
  std::string ProductType;
  std::string WallpaperDataURL;
  std::string WallpaperSource;
  std::vector<HomeScreenItem> Dock;
  std::vector<HomeScreenPage> Pages;
};

nlohmann::ordered_json to_json(const HomeScreenItem& item);
nlohmann::ordered_json to_json(const HomeScreenLayout& layout);
// The same, the texts moved instead of copied.
nlohmann::ordered_json to_json(HomeScreenLayout&& layout);

// The first icon-state candidate that exists (of any kind), else "".
std::string locate_icon_state_file(const std::string& unback_path);

struct DeviceInfo {
  std::string device_class;
  std::string product_type;
};
// From the record folder of the tree; never fails.
DeviceInfo read_home_screen_device_info(const std::string& unback_path);

// One entry at `position` of `page`; never fails. Nesting deeper than 64
// levels gives no contents.
HomeScreenItem parse_home_screen_layout(const plist::Value* entry, int page, int position, const AppNameMap& names);
std::vector<HomeScreenItem> parse_home_screen_items(const plist::Value* value, const AppNameMap& names);

// (columns, rows) a widget of this size covers.
std::pair<int, int> widget_span_for_grid_size(std::string_view size);

// `path` with "/" separators, relative to the tree when it lies in it.
std::string tree_relative_source(const std::string& unback_path, const std::string& path);

// Binding 145. `names` is a copy of the device's app names.
core::ApiResult ReadUnbackHomeScreen(const std::string& unback_path, const AppNameMap& names);

}  // namespace tobrin::unback::apps
