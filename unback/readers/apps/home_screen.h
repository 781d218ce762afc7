// The home-screen layout an extracted backup holds: dock, pages with apps,
// folders, widgets and web clips, the device class and the wallpaper.
#pragma once

#include <string>
#include <utility>

#include "base/json_text.h"
#include "base/result.h"
#include "plist/value.h"
#include "unback/readers/apps/installed_apps.h"

namespace tobrin::unback::apps {

// The layout is written as JSON text directly, keys in this order:
//   layout: Source, DeviceClass, ProductType, WallpaperDataURL*,
//           WallpaperSource*, Dock, Pages
//   page:   Index (1-based place in the stored page list), Items
//   item:   ID, BundleID, ContainerBundleID*, WidgetID*, Name, Type ("app",
//           "folder", "widget", "webclip", "unknown"), GridSize*, SpanRows*,
//           SpanColumns*, Page (-1 in the dock), Row, Column, Items*
// (* omitted when empty or 0).

// The first icon-state candidate that exists (of any kind), else "".
std::string locate_icon_state_file(const std::string& unback_path);

struct DeviceInfo {
  std::string device_class;
  std::string product_type;
};
// From the record folder of the tree; never fails.
DeviceInfo read_home_screen_device_info(const std::string& unback_path);

// The item of one entry at `position` of `page`; never fails. Nesting deeper
// than 64 levels gives no contents.
JsonText parse_home_screen_layout(const plist::Value* entry, int page, int position, const AppNameMap& names);
// The items of a list of entries (a JSON array); empty when it is no list.
JsonText parse_home_screen_items(const plist::Value* value, const AppNameMap& names);

// The titles of the tree's web clips by their identifiers (a clip without a
// title by its URL); a clip that names neither, or has no Info.plist, is
// left out. A clip folder or Info.plist the tree holds but that cannot be
// read fails as unreadable data.
Result<AppNameMap> read_web_clip_titles(const std::string& unback_path);

// (columns, rows) a widget of this size covers.
std::pair<int, int> widget_span_for_grid_size(std::string_view size);

// `path` with "/" separators, relative to the tree when it lies in it.
std::string tree_relative_source(const std::string& unback_path, const std::string& path);

// The layout as JSON text; `names` is a copy of the device's app names. A
// tree without an icon state gives the layout without pages; a state file
// or web clip that cannot be read fails as unreadable data.
Result<JsonText> read_home_screen(const std::string& unback_path, const AppNameMap& names);

}  // namespace tobrin::unback::apps
