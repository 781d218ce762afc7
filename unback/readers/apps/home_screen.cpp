#include "unback/readers/apps/home_screen.h"

#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/file_util.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "plist/plist.h"
#include "unback/common/display_value.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/apps/app_words.h"
#include "unback/readers/apps/builtin_names.h"
#include "unback/readers/apps/wallpaper.h"

namespace tobrin::unback::apps {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int kMaxDepth = 64;

// The value under the first key of the set the dictionary holds.
template <class Dictionary, std::size_t N>  // const or not
auto* first_present(Dictionary& d, const std::string_view (&keys)[N]) {
  for (auto key : keys)
    if (auto* v = d.find(key)) return v;
  return static_cast<decltype(d.find(keys[0]))>(nullptr);
}

// A text is its trimmed copy, as format_display_value gives it, without the
// intermediate copy.
std::string display_text(const plist::Value* v) {
  if (const auto* s = v ? v->get_if<plist::String>() : nullptr) return std::string(trim_unicode_space(s->value));
  return common::format_display_value(v);
}

template <std::size_t N>
std::string text_of(const plist::Dictionary& d, const std::string_view (&keys)[N]) {
  return display_text(first_present(d, keys));
}

std::string name_or_builtin(const AppNameMap& names, const std::string& id) {
  if (auto it = names.find(id); it != names.end() && !it->second.empty()) return it->second;
  return builtin_app_display_name(id);
}

std::string with_slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// Where an item is shown.
struct Place {
  int page;
  int row;
  int column;
};

Place grid_place(int page, int position) { return {page, position / 4, position % 4}; }

// One item's fields on their way into its JSON object.
struct ItemFields {
  std::string id;
  std::string bundle;
  std::string container;
  std::string widget;
  std::string name;
  std::string_view type;
  std::string grid;
  std::pair<int, int> span;  // (columns, rows), widgets only
  Json items;                // contents, null or an array
};

bool has_items(const Json& items) { return items.is_array() && !items.empty(); }

// Keys are written once each, in order: appended without the object's lookup.
Json item_json(ItemFields&& f, Place at) {
  Json j = Json::object();
  auto& fields = j.get_ref<Json::object_t&>();
  const bool widget = f.span.first != 0;
  fields.reserve(7 + !f.container.empty() + !f.widget.empty() + !f.grid.empty() + 2 * widget + has_items(f.items));
  const auto put = [&](std::string_view key, auto&& value) { fields.emplace_back(key, std::forward<decltype(value)>(value)); };
  put("ID", std::move(f.id));
  put("BundleID", std::move(f.bundle));
  if (!f.container.empty()) put("ContainerBundleID", std::move(f.container));
  if (!f.widget.empty()) put("WidgetID", std::move(f.widget));
  put("Name", std::move(f.name));
  put("Type", f.type);
  if (!f.grid.empty()) put("GridSize", std::move(f.grid));
  if (widget) {
    put("SpanRows", f.span.second);
    put("SpanColumns", f.span.first);
  }
  put("Page", at.page);
  put("Row", at.row);
  put("Column", at.column);
  if (has_items(f.items)) put("Items", std::move(f.items));
  return j;
}

// A text field of an item object, "" when it has none.
std::string item_text(const Json& item, std::string_view key) {
  const auto& fields = item.get_ref<const Json::object_t&>();
  for (const auto& [k, v] : fields)
    if (k == key) return v.get<std::string>();
  return {};
}

// Contents of a folder are placed on the folder's page by their index in the
// whole flattened list, three to a row; other lists by their position on
// page 0, four to a row.
Json parse_items(plist::Value* value, const AppNameMap& names, int depth, std::optional<int> folder_page);

// The decoded entries are the reader's own: their texts are moved out, not copied.
Json parse_entry(plist::Value* entry, int page, int position, Place at, const AppNameMap& names, int depth) {
  if (auto* s = entry ? entry->get_if<plist::String>() : nullptr) {
    std::string name = name_or_builtin(names, s->value);
    std::string id = s->value;
    return item_json({.id = std::move(id), .bundle = std::move(s->value), .name = std::move(name), .type = "app"}, at);
  }
  auto* d = entry ? entry->get_if<plist::Dictionary>() : nullptr;
  if (!d) {
    std::string label = common::format_display_value(entry);
    if (label.empty()) label = fmt::format("unknown-{}-{}", page, position);
    return item_json({.id = label, .name = std::move(label), .type = "unknown"}, at);
  }
  const bool deeper = depth < kMaxDepth;
  std::string bundle = text_of(*d, words::kBundleIdKeys);
  std::string name = text_of(*d, words::kEntryNameKeys);
  const std::string type = text_of(*d, words::kTypeKeys);
  const std::string kind = ascii_lower(text_of(*d, words::kKindKeys));
  std::string grid = text_of(*d, words::kGridSizeKeys);
  std::string widget_id = text_of(*d, words::kWidgetIdKeys);
  std::string container = text_of(*d, words::kContainerKeys);
  const bool widget = kind == "widget" || !widget_id.empty() ||
                      ascii_lower(type).find("widget") != std::string::npos || !grid.empty();
  if (widget) {
    Json stack = deeper ? parse_items(first_present(*d, words::kStackKeys), names, depth + 1, std::nullopt) : Json();
    const Json* front = has_items(stack) ? &stack.front() : nullptr;
    ItemFields f{.id = bundle.empty() ? text_of(*d, words::kWidgetIdentifierKeys) : std::move(bundle),
                 .widget = std::move(widget_id),
                 .type = "widget"};
    if (!container.empty()) {
      f.bundle = f.container = std::move(container);
    } else if (std::string v = text_of(*d, words::kWidgetBundleKeys); !v.empty()) {
      f.bundle = std::move(v);
    } else if (front) {
      f.bundle = item_text(*front, "BundleID");
      f.container = item_text(*front, "ContainerBundleID");
      f.widget = item_text(*front, "WidgetID");
    }
    f.name = std::move(name);
    if (f.name.empty())
      if (auto it = names.find(f.bundle); it != names.end()) f.name = it->second;
    if (f.name.empty()) f.name = builtin_app_display_name(f.bundle);
    if (f.name.empty() && front) f.name = item_text(*front, "Name");
    if (f.name.empty()) f.name = builtin_app_display_name(f.widget);
    if (f.name.empty()) f.name = "Widget";
    f.span = widget_span_for_grid_size(grid);
    f.grid = std::move(grid);
    f.items = std::move(stack);
    return item_json(std::move(f), at);
  }
  Json children = deeper ? parse_items(first_present(*d, words::kChildListKeys), names, depth + 1, page) : Json();
  if (has_items(children)) {
    if (name.empty()) name = text_of(*d, words::kFolderNameKeys);
    if (name.empty()) name = "Folder";
    std::string id = !bundle.empty() ? std::move(bundle) : fmt::format("folder-{}-{}-{}", page, position, name);
    return item_json({.id = std::move(id), .name = std::move(name), .type = "folder", .items = std::move(children)}, at);
  }
  std::string id = bundle.empty() ? text_of(*d, words::kAppIdentifierKeys) : std::move(bundle);
  if (name.empty()) name = name_or_builtin(names, id);
  const std::string probe = ascii_lower(type) + " " + id;
  const std::string_view item_type = probe.find("widget") != std::string::npos    ? "widget"
                                     : probe.find("webclip") != std::string::npos ? "webclip"
                                     : !id.empty()                                ? "app"
                                                                                  : "unknown";
  std::string bundle_id = id;
  return item_json({.id = std::move(id), .bundle = std::move(bundle_id), .name = std::move(name), .type = item_type},
                   at);
}

Json parse_items(plist::Value* value, const AppNameMap& names, int depth, std::optional<int> folder_page) {
  Json out = Json::array();
  auto* list = value ? value->get_if<plist::Array>() : nullptr;
  if (!list) return out;
  auto& items = out.get_ref<Json::array_t&>();
  std::size_t count = 0;  // folder pages flattened
  for (const auto& element : list->items)
    count += element.is<plist::Array>() ? element.as<plist::Array>().items.size() : 1;
  items.reserve(count);
  const auto add = [&](plist::Value* entry, std::size_t position) {
    const int i = static_cast<int>(items.size());
    const Place at = folder_page ? Place{*folder_page, i / 3, i % 3} : grid_place(0, static_cast<int>(position));
    items.push_back(parse_entry(entry, 0, static_cast<int>(position), at, names, depth));
  };
  for (auto& element : list->items) {
    if (auto* inner = element.get_if<plist::Array>()) {
      for (std::size_t j = 0; j < inner->items.size(); ++j) add(&inner->items[j], j);
    } else {
      add(&element, items.size());
    }
  }
  return out;
}

// Entries of a list at their positions on `page`, appended to `out`.
void parse_list(plist::Array& list, int page, const AppNameMap& names, Json& out) {
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(list.items.size());
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const int position = static_cast<int>(i);
    items.push_back(parse_entry(&list.items[i], page, position, grid_place(page, position), names, 0));
  }
}

// The dock and the pages of a decoded icon state into their arrays.
void parse_icon_state(plist::Value& root, const AppNameMap& names, Json& dock, Json& pages) {
  plist::Dictionary filed;
  plist::Dictionary* top = root.get_if<plist::Dictionary>();
  if (!top) {
    if (!root.is<plist::Array>()) return;
    filed.add(std::string(words::kRootListKey), std::move(root));
    top = &filed;
  }
  if (plist::Value* value = first_present(*top, words::kDockKeys))
    if (auto* list = value->get_if<plist::Array>()) parse_list(*list, -1, names, dock);
  plist::Value* value = first_present(*top, words::kPageListKeys);
  auto* page_list = value ? value->get_if<plist::Array>() : nullptr;
  if (!page_list) return;
  auto& out = pages.get_ref<Json::array_t&>();
  out.reserve(page_list->items.size());
  for (std::size_t p = 0; p < page_list->items.size(); ++p) {
    auto* entries = page_list->items[p].get_if<plist::Array>();
    if (!entries) continue;
    const int index = static_cast<int>(p) + 1;
    Json page = Json::object();
    auto& fields = page.get_ref<Json::object_t&>();
    fields.reserve(2);
    fields.emplace_back("Index", index);
    fields.emplace_back("Items", Json::array());
    parse_list(*entries, index, names, fields.back().second);
    out.push_back(std::move(page));
  }
}

struct LayoutHead {
  std::string source;
  DeviceInfo device;
  WallpaperPick wallpaper;
};

Json layout_json(LayoutHead&& head, Json&& dock, Json&& pages) {
  Json j = Json::object();
  auto& fields = j.get_ref<Json::object_t&>();
  fields.reserve(7);
  fields.emplace_back("Source", std::move(head.source));
  fields.emplace_back("DeviceClass", std::move(head.device.device_class));
  fields.emplace_back("ProductType", std::move(head.device.product_type));
  if (!head.wallpaper.data_url.empty()) fields.emplace_back("WallpaperDataURL", std::move(head.wallpaper.data_url));
  if (!head.wallpaper.source.empty()) fields.emplace_back("WallpaperSource", std::move(head.wallpaper.source));
  fields.emplace_back("Dock", std::move(dock));
  fields.emplace_back("Pages", std::move(pages));
  return j;
}

}  // namespace

std::string locate_icon_state_file(const std::string& unback_path) {
  for (auto candidate : common::tree::kIconStatePlists) {
    const fs::path path = common::tree_file(unback_path, candidate);
    std::error_code ec;
    (void)fs::status(path, ec);
    if (!ec) return path.string();
  }
  return {};
}

DeviceInfo read_home_screen_device_info(const std::string& unback_path) {
  std::string_view record = unback_path;
  if (record.ends_with("_unback")) record.remove_suffix(7);
  DeviceInfo info;
  for (auto file : words::kDeviceInfoFiles) {
    auto top = common::read_plist_file(fs::path(record) / file);
    if (!top) continue;
    if (info.product_type.empty()) info.product_type = text_of(*top, words::kProductTypeKeys);
    const plist::Value* facts = top->find(words::kDeviceFactsKey);
    const auto* nested = facts ? facts->get_if<plist::Dictionary>() : nullptr;
    if (!nested) continue;
    if (info.device_class.empty())
      info.device_class = common::format_display_value(nested->find(words::kDeviceClassKey));
    if (info.product_type.empty())
      info.product_type = common::format_display_value(nested->find(words::kNestedProductTypeKey));
  }
  if (info.device_class.empty() && !info.product_type.empty())
    info.device_class = ascii_lower(info.product_type).find("ipad") != std::string::npos ? "iPad" : "iPhone";
  return info;
}

Json parse_home_screen_layout(const plist::Value* entry, int page, int position, const AppNameMap& names) {
  std::optional<plist::Value> own;
  if (entry) own = *entry;
  return parse_entry(own ? &*own : nullptr, page, position, grid_place(page, position), names, 0);
}

Json parse_home_screen_items(const plist::Value* value, const AppNameMap& names) {
  std::optional<plist::Value> own;
  if (value) own = *value;
  return parse_items(own ? &*own : nullptr, names, 0, std::nullopt);
}

std::pair<int, int> widget_span_for_grid_size(std::string_view size) {
  const std::string s = ascii_lower(trim_unicode_space(size));
  if (s == "large") return {4, 4};
  for (auto extra : words::kExtraLargeSizes)
    if (s == extra) return {4, 4};
  if (s == "medium") return {4, 2};
  return {2, 2};
}

std::string tree_relative_source(const std::string& unback_path, const std::string& path) {
  std::string source = with_slashes(path);
  const std::string root = with_slashes(unback_path) + "/";
  if (source.starts_with(root)) source.erase(0, root.size());
  return source;
}

core::ApiResult ReadUnbackHomeScreen(const std::string& unback_path, const AppNameMap& device_names) {
  Json dock = Json::array();
  Json pages = Json::array();
  const std::string path = locate_icon_state_file(unback_path);
  if (path.empty()) return core::ok(layout_json({}, std::move(dock), std::move(pages)));
  auto text = read_file(path);
  if (!text) return core::error_result(text.error());
  auto root = plist::decode_plist(as_bytes(*text));
  if (!root) return core::error_result(root.error());
  const AppNameMap names = read_home_screen_app_names(unback_path, device_names);
  LayoutHead head{.source = tree_relative_source(unback_path, path),
                  .device = read_home_screen_device_info(unback_path),
                  .wallpaper = find_home_screen_wallpaper(unback_path)};
  parse_icon_state(*root, names, dock, pages);
  return core::ok(layout_json(std::move(head), std::move(dock), std::move(pages)));
}

}  // namespace tobrin::unback::apps
