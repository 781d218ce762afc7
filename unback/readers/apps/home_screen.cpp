#include "unback/readers/apps/home_screen.h"

#include <filesystem>
#include <optional>
#include <type_traits>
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

template <class Item>  // a const item is copied, a moved one gives its texts up
Json item_json(Item&& i);

Json items_json(const std::vector<HomeScreenItem>& items) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (const auto& i : items) out.push_back(item_json(i));
  return out;
}

Json items_json(std::vector<HomeScreenItem>&& items) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(items.size());
  for (auto& i : items) out.push_back(item_json(std::move(i)));
  return out;
}

template <class Item>
Json item_json(Item&& i) {
  // Keys are written once each, in order: appended without the object's lookup.
  Json j = Json::object();
  auto& fields = j.get_ref<Json::object_t&>();
  fields.reserve(7 + !i.ContainerBundleID.empty() + !i.WidgetID.empty() + !i.GridSize.empty() + (i.SpanRows != 0) +
                 (i.SpanColumns != 0) + !i.Items.empty());
  const auto put = [&](std::string_view key, auto&& value) { fields.emplace_back(key, std::forward<decltype(value)>(value)); };
  put("ID", std::forward<Item>(i).ID);
  put("BundleID", std::forward<Item>(i).BundleID);
  if (!i.ContainerBundleID.empty()) put("ContainerBundleID", std::forward<Item>(i).ContainerBundleID);
  if (!i.WidgetID.empty()) put("WidgetID", std::forward<Item>(i).WidgetID);
  put("Name", std::forward<Item>(i).Name);
  put("Type", std::forward<Item>(i).Type);
  if (!i.GridSize.empty()) put("GridSize", std::forward<Item>(i).GridSize);
  if (i.SpanRows != 0) put("SpanRows", i.SpanRows);
  if (i.SpanColumns != 0) put("SpanColumns", i.SpanColumns);
  put("Page", i.Page);
  put("Row", i.Row);
  put("Column", i.Column);
  if (!i.Items.empty()) put("Items", items_json(std::forward<Item>(i).Items));
  return j;
}

template <class Layout>  // as item_json
Json layout_json(Layout&& l) {
  Json j = {{"Source", l.Source}, {"DeviceClass", l.DeviceClass}, {"ProductType", l.ProductType}};
  if (!l.WallpaperDataURL.empty()) j["WallpaperDataURL"] = std::forward<Layout>(l).WallpaperDataURL;
  if (!l.WallpaperSource.empty()) j["WallpaperSource"] = l.WallpaperSource;
  j["Dock"] = items_json(std::forward<Layout>(l).Dock);
  Json pages = Json::array();
  pages.get_ref<Json::array_t&>().reserve(l.Pages.size());
  for (auto& p : l.Pages) {
    Json page = Json::object();
    auto& fields = page.get_ref<Json::object_t&>();
    fields.reserve(2);
    fields.emplace_back("Index", p.Index);
    if constexpr (std::is_lvalue_reference_v<Layout>) {
      fields.emplace_back("Items", items_json(std::as_const(p.Items)));
    } else {
      fields.emplace_back("Items", items_json(std::move(p.Items)));
    }
    pages.push_back(std::move(page));
  }
  j["Pages"] = std::move(pages);
  return j;
}

std::vector<HomeScreenItem> parse_items(plist::Value* value, const AppNameMap& names, int depth);

// The decoded entries are the reader's own: their texts are moved out, not copied.
HomeScreenItem parse_entry(plist::Value* entry, int page, int position, const AppNameMap& names, int depth) {
  HomeScreenItem item{.Page = page, .Row = position / 4, .Column = position % 4};
  if (auto* s = entry ? entry->get_if<plist::String>() : nullptr) {
    item.ID = std::move(s->value);
    item.BundleID = item.ID;
    item.Name = name_or_builtin(names, item.ID);
    item.Type = "app";
    return item;
  }
  auto* d = entry ? entry->get_if<plist::Dictionary>() : nullptr;
  if (!d) {
    std::string label = common::format_display_value(entry);
    if (label.empty()) label = fmt::format("unknown-{}-{}", page, position);
    item.ID = item.Name = label;
    item.Type = "unknown";
    return item;
  }
  const bool deeper = depth < kMaxDepth;
  const std::string bundle = text_of(*d, words::kBundleIdKeys);
  const std::string name = text_of(*d, words::kEntryNameKeys);
  const std::string type = text_of(*d, words::kTypeKeys);
  const std::string kind = ascii_lower(text_of(*d, words::kKindKeys));
  const std::string grid = text_of(*d, words::kGridSizeKeys);
  const std::string widget_id = text_of(*d, words::kWidgetIdKeys);
  const std::string container = text_of(*d, words::kContainerKeys);
  const bool widget = kind == "widget" || !widget_id.empty() ||
                      ascii_lower(type).find("widget") != std::string::npos || !grid.empty();
  if (widget) {
    auto stack = deeper ? parse_items(first_present(*d, words::kStackKeys), names, depth + 1)
                        : std::vector<HomeScreenItem>{};
    item.ID = bundle.empty() ? text_of(*d, words::kWidgetIdentifierKeys) : bundle;
    item.WidgetID = widget_id;
    if (!container.empty()) {
      item.BundleID = item.ContainerBundleID = container;
    } else if (std::string v = text_of(*d, words::kWidgetBundleKeys); !v.empty()) {
      item.BundleID = v;
    } else if (!stack.empty()) {
      item.BundleID = stack.front().BundleID;
      item.ContainerBundleID = stack.front().ContainerBundleID;
      item.WidgetID = stack.front().WidgetID;
    }
    item.Name = name;
    if (item.Name.empty())
      if (auto it = names.find(item.BundleID); it != names.end()) item.Name = it->second;
    if (item.Name.empty()) item.Name = builtin_app_display_name(item.BundleID);
    if (item.Name.empty() && !stack.empty()) item.Name = stack.front().Name;
    if (item.Name.empty()) item.Name = builtin_app_display_name(item.WidgetID);
    if (item.Name.empty()) item.Name = "Widget";
    item.GridSize = grid;
    std::tie(item.SpanColumns, item.SpanRows) = widget_span_for_grid_size(grid);
    item.Type = "widget";
    item.Items = std::move(stack);
    return item;
  }
  auto children = deeper ? parse_items(first_present(*d, words::kChildListKeys), names, depth + 1)
                         : std::vector<HomeScreenItem>{};
  if (!children.empty()) {
    for (std::size_t i = 0; i < children.size(); ++i) {
      children[i].Page = page;
      children[i].Row = static_cast<int>(i / 3);
      children[i].Column = static_cast<int>(i % 3);
    }
    item.Name = !name.empty() ? name : text_of(*d, words::kFolderNameKeys);
    if (item.Name.empty()) item.Name = "Folder";
    item.ID = !bundle.empty() ? bundle : fmt::format("folder-{}-{}-{}", page, position, item.Name);
    item.Type = "folder";
    item.Items = std::move(children);
    return item;
  }
  const std::string id = bundle.empty() ? text_of(*d, words::kAppIdentifierKeys) : bundle;
  item.ID = item.BundleID = id;
  item.Name = !name.empty() ? name : name_or_builtin(names, id);
  const std::string probe = ascii_lower(type) + " " + id;
  item.Type = probe.find("widget") != std::string::npos    ? "widget"
              : probe.find("webclip") != std::string::npos ? "webclip"
              : !id.empty()                                ? "app"
                                                           : "unknown";
  return item;
}

std::vector<HomeScreenItem> parse_items(plist::Value* value, const AppNameMap& names, int depth) {
  std::vector<HomeScreenItem> out;
  auto* list = value ? value->get_if<plist::Array>() : nullptr;
  if (!list) return out;
  out.reserve(list->items.size());
  for (auto& element : list->items) {
    if (auto* inner = element.get_if<plist::Array>()) {
      for (std::size_t j = 0; j < inner->items.size(); ++j)
        out.push_back(parse_entry(&inner->items[j], 0, static_cast<int>(j), names, depth));
    } else {
      out.push_back(parse_entry(&element, 0, static_cast<int>(out.size()), names, depth));
    }
  }
  return out;
}

}  // namespace

Json to_json(const HomeScreenItem& item) { return item_json(item); }

Json to_json(const HomeScreenLayout& layout) { return layout_json(layout); }

Json to_json(HomeScreenLayout&& layout) { return layout_json(std::move(layout)); }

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

HomeScreenItem parse_home_screen_layout(const plist::Value* entry, int page, int position, const AppNameMap& names) {
  std::optional<plist::Value> own;
  if (entry) own = *entry;
  return parse_entry(own ? &*own : nullptr, page, position, names, 0);
}

std::vector<HomeScreenItem> parse_home_screen_items(const plist::Value* value, const AppNameMap& names) {
  std::optional<plist::Value> own;
  if (value) own = *value;
  return parse_items(own ? &*own : nullptr, names, 0);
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
  HomeScreenLayout layout;
  const std::string path = locate_icon_state_file(unback_path);
  if (path.empty()) return core::ok(to_json(std::move(layout)));
  auto text = read_file(path);
  if (!text) return core::error_result(text.error());
  auto root = plist::decode_plist(as_bytes(*text));
  if (!root) return core::error_result(root.error());
  const AppNameMap names = read_home_screen_app_names(unback_path, device_names);
  const DeviceInfo info = read_home_screen_device_info(unback_path);
  layout.DeviceClass = info.device_class;
  layout.ProductType = info.product_type;
  layout.Source = tree_relative_source(unback_path, path);
  const WallpaperPick wallpaper = find_home_screen_wallpaper(unback_path);
  layout.WallpaperDataURL = wallpaper.data_url;
  layout.WallpaperSource = wallpaper.source;

  plist::Dictionary filed;
  plist::Dictionary* top = root->get_if<plist::Dictionary>();
  if (!top) {
    if (!root->is<plist::Array>()) return core::ok(to_json(std::move(layout)));
    filed.add(std::string(words::kRootListKey), std::move(*root));
    top = &filed;
  }
  if (plist::Value* dock = first_present(*top, words::kDockKeys))
    if (auto* list = dock->get_if<plist::Array>()) {
      layout.Dock.reserve(list->items.size());
      for (std::size_t i = 0; i < list->items.size(); ++i)
        layout.Dock.push_back(parse_entry(&list->items[i], -1, static_cast<int>(i), names, 0));
    }
  plist::Value* pages = first_present(*top, words::kPageListKeys);
  auto* page_list = pages ? pages->get_if<plist::Array>() : nullptr;
  if (!page_list) return core::ok(to_json(std::move(layout)));
  for (std::size_t p = 0; p < page_list->items.size(); ++p) {
    auto* entries = page_list->items[p].get_if<plist::Array>();
    if (!entries) continue;
    HomeScreenPage page{.Index = static_cast<int>(p) + 1};
    page.Items.reserve(entries->items.size());
    for (std::size_t j = 0; j < entries->items.size(); ++j)
      page.Items.push_back(parse_entry(&entries->items[j], page.Index, static_cast<int>(j), names, 0));
    layout.Pages.push_back(std::move(page));
  }
  return core::ok(to_json(std::move(layout)));
}

}  // namespace tobrin::unback::apps
