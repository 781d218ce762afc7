#include "unback/readers/apps/home_screen.h"

#include <sys/stat.h>

#include <filesystem>
#include <forward_list>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/file_util.h"
#include "base/json_text.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "plist/plist.h"
#include "unback/common/backup_db.h"
#include "unback/common/display_value.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/apps/app_words.h"
#include "unback/readers/apps/builtin_names.h"
#include "unback/readers/apps/wallpaper.h"

namespace tobrin::unback::apps {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 64;

// The value under the first key of the set the dictionary holds.
template <class Dictionary, std::size_t N>  // const or not
auto* first_present(Dictionary& d, const std::string_view (&keys)[N]) {
  for (auto key : keys)
    if (auto* v = d.find(key)) return v;
  return static_cast<decltype(d.find(keys[0]))>(nullptr);
}

std::string with_slashes(std::string s) {
  for (char& c : s)
    if (c == '\\') c = '/';
  return s;
}

// What names an item: the app names, and the titles of the tree's web clips
// by their identifiers.
struct Names {
  const AppNameMap& apps;
  const AppNameMap& web_clips;
};

// The web clip under `id`, if it is one.
const std::string* web_clip_title(const Names& names, std::string_view id) {
  const auto it = names.web_clips.find(std::string(id));
  return it != names.web_clips.end() ? &it->second : nullptr;
}

// Where an item is shown.
struct Place {
  int page;
  int row;
  int column;
};

Place grid_place(int page, int position) { return {page, position / 4, position % 4}; }

// One item's fields. The texts are views into the decoded file, the name
// tables or the item's own kept texts, so an item is filled in place and is
// never copied or moved.
struct Item {
  Item() = default;
  Item(const Item&) = delete;
  Item& operator=(const Item&) = delete;

  std::string_view id, bundle, container, widget, name, type, grid;
  std::pair<int, int> span{};  // (columns, rows), widgets only
  // The list written as the item's contents, when it gives any.
  const plist::Value* contents = nullptr;
  std::optional<int> contents_page;  // folders place their contents on their page

  std::string_view keep(std::string s) {
    if (s.empty()) return {};
    if (first_kept_.empty()) return first_kept_ = std::move(s);
    return more_kept_.emplace_front(std::move(s));
  }
  // A text is its trimmed self, anything else its display form.
  std::string_view text(const plist::Value* v) {
    if (const auto* s = v ? v->get_if<plist::String>() : nullptr) return trim_unicode_space(s->value);
    return keep(common::format_display_value(v));
  }
  template <std::size_t N>
  std::string_view text_of(const plist::Dictionary& d, const std::string_view (&keys)[N]) {
    return text(first_present(d, keys));
  }
  std::string_view name_or_builtin(const Names& names, const std::string& id) {
    if (auto it = names.apps.find(id); it != names.apps.end() && !it->second.empty()) return it->second;
    return keep(builtin_app_display_name(id));
  }

 private:
  // Most items keep one text (a built-in name) or none.
  std::string first_kept_;
  std::forward_list<std::string> more_kept_;
};

// The first entry of a list with its folder pages flattened, else null.
const plist::Value* first_flat_entry(const plist::Value* value) {
  const auto* list = value ? value->get_if<plist::Array>() : nullptr;
  if (!list) return nullptr;
  for (const auto& element : list->items) {
    const auto* inner = element.get_if<plist::Array>();
    if (!inner) return &element;
    if (!inner->items.empty()) return &inner->items.front();
  }
  return nullptr;
}

void describe(Item& f, const plist::Value* entry, int page, int position, const Names& names, int depth) {
  if (const auto* s = entry ? entry->get_if<plist::String>() : nullptr) {
    f.id = f.bundle = s->value;
    if (const std::string* title = web_clip_title(names, s->value)) {
      f.name = *title;
      f.type = "webclip";
      return;
    }
    f.name = f.name_or_builtin(names, s->value);
    f.type = "app";
    return;
  }
  const auto* d = entry ? entry->get_if<plist::Dictionary>() : nullptr;
  if (!d) {
    std::string label = common::format_display_value(entry);
    if (label.empty()) label = fmt::format("unknown-{}-{}", page, position);
    f.id = f.name = f.keep(std::move(label));
    f.type = "unknown";
    return;
  }
  const bool deeper = depth < kMaxDepth;
  std::string_view bundle = f.text_of(*d, words::kBundleIdKeys);
  std::string_view name = f.text_of(*d, words::kEntryNameKeys);
  const std::string type = ascii_lower(f.text_of(*d, words::kTypeKeys));
  const std::string kind = ascii_lower(f.text_of(*d, words::kKindKeys));
  const std::string_view grid = f.text_of(*d, words::kGridSizeKeys);
  const std::string_view widget_id = f.text_of(*d, words::kWidgetIdKeys);
  const std::string_view container = f.text_of(*d, words::kContainerKeys);
  if (kind == "widget" || !widget_id.empty() || type.find("widget") != std::string::npos || !grid.empty()) {
    const plist::Value* stack = deeper ? first_present(*d, words::kStackKeys) : nullptr;
    const plist::Value* front_entry = first_flat_entry(stack);
    // The front of the stack lends the fields the widget lacks.
    std::optional<Item> front_storage;
    const Item* front = nullptr;
    if (front_entry) {
      describe(front_storage.emplace(), front_entry, 0, 0, names, depth + 1);
      front = &*front_storage;
      f.contents = stack;
    }
    f.type = "widget";
    f.id = bundle.empty() ? f.text_of(*d, words::kWidgetIdentifierKeys) : bundle;
    f.widget = widget_id;
    if (!container.empty()) {
      f.bundle = f.container = container;
    } else if (std::string_view v = f.text_of(*d, words::kWidgetBundleKeys); !v.empty()) {
      f.bundle = v;
    } else if (front) {
      f.bundle = f.keep(std::string(front->bundle));
      f.container = f.keep(std::string(front->container));
      f.widget = f.keep(std::string(front->widget));
    }
    f.name = name;
    const std::string bundle_key(f.bundle);
    if (f.name.empty())
      if (auto it = names.apps.find(bundle_key); it != names.apps.end()) f.name = it->second;
    if (f.name.empty()) f.name = f.keep(builtin_app_display_name(f.bundle));
    if (f.name.empty() && front) f.name = f.keep(std::string(front->name));
    if (f.name.empty()) f.name = f.keep(builtin_app_display_name(f.widget));
    if (f.name.empty()) f.name = "Widget";
    f.span = widget_span_for_grid_size(grid);
    f.grid = grid;
    return;
  }
  const plist::Value* children = deeper ? first_present(*d, words::kChildListKeys) : nullptr;
  if (first_flat_entry(children)) {
    if (name.empty()) name = f.text_of(*d, words::kFolderNameKeys);
    if (name.empty()) name = "Folder";
    f.id = !bundle.empty() ? bundle : f.keep(fmt::format("folder-{}-{}-{}", page, position, name));
    f.name = name;
    f.type = "folder";
    f.contents = children;
    f.contents_page = page;
    return;
  }
  f.id = f.bundle = bundle.empty() ? f.text_of(*d, words::kAppIdentifierKeys) : bundle;
  if (const std::string* title = web_clip_title(names, f.id)) {
    f.name = name.empty() ? std::string_view(*title) : name;
    f.type = "webclip";
    return;
  }
  f.name = name.empty() ? f.name_or_builtin(names, std::string(f.id)) : name;
  const std::string probe = type + " " + std::string(f.id);
  f.type = probe.find("widget") != std::string::npos    ? "widget"
           : probe.find("webclip") != std::string::npos ? "webclip"
           : !f.id.empty()                              ? "app"
                                                        : "unknown";
}

void write_entry(JsonWriter& w, const plist::Value* entry, int page, int position, Place at, const Names& names,
                 int depth);

// Contents of a folder are placed on the folder's page by their index in the
// whole flattened list, three to a row; other lists by their position on
// page 0, four to a row.
void write_items(JsonWriter& w, const plist::Value* value, const Names& names, int depth,
                 std::optional<int> folder_page) {
  w.begin_array();
  int count = 0;
  const auto add = [&](const plist::Value* entry, int position) {
    const Place at = folder_page ? Place{*folder_page, count / 3, count % 3} : grid_place(0, position);
    write_entry(w, entry, 0, position, at, names, depth);
    ++count;
  };
  if (const auto* list = value ? value->get_if<plist::Array>() : nullptr) {
    for (const auto& element : list->items) {
      if (const auto* inner = element.get_if<plist::Array>()) {
        for (std::size_t j = 0; j < inner->items.size(); ++j) add(&inner->items[j], static_cast<int>(j));
      } else {
        add(&element, count);
      }
    }
  }
  w.end_array();
}

void write_entry(JsonWriter& w, const plist::Value* entry, int page, int position, Place at, const Names& names,
                 int depth) {
  Item f;
  describe(f, entry, page, position, names, depth);
  const auto put = [&](std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
  };
  const auto put_number = [&](std::string_view key, int value) {
    w.key(key);
    w.integer(value);
  };
  w.begin_object();
  put("ID", f.id);
  put("BundleID", f.bundle);
  if (!f.container.empty()) put("ContainerBundleID", f.container);
  if (!f.widget.empty()) put("WidgetID", f.widget);
  put("Name", f.name);
  put("Type", f.type);
  if (!f.grid.empty()) put("GridSize", f.grid);
  if (f.span.first != 0) {
    put_number("SpanRows", f.span.second);
    put_number("SpanColumns", f.span.first);
  }
  put_number("Page", at.page);
  put_number("Row", at.row);
  put_number("Column", at.column);
  if (f.contents) {
    w.key("Items");
    write_items(w, f.contents, names, depth + 1, f.contents_page);
  }
  w.end_object();
}

// Entries of a list at their positions on `page`, as an array.
void write_list(JsonWriter& w, const plist::Array& list, int page, const Names& names) {
  w.begin_array();
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    const int position = static_cast<int>(i);
    write_entry(w, &list.items[i], page, position, grid_place(page, position), names, 0);
  }
  w.end_array();
}

template <std::size_t N>
const plist::Array* list_under(const plist::Dictionary* top, const std::string_view (&keys)[N]) {
  const plist::Value* value = top ? first_present(*top, keys) : nullptr;
  return value ? value->get_if<plist::Array>() : nullptr;
}

// Each entry of a binary icon state gives about five times its bytes of text.
std::size_t expected_layout_size(std::size_t file_size) { return file_size * 6; }

struct LayoutHead {
  std::string source;
  DeviceInfo device;
  WallpaperPick wallpaper;
};

// The layout object of a decoded icon state (none: empty dock and pages),
// with room for `expected` bytes.
JsonText layout_text(const LayoutHead& head, plist::Value* root, const Names& names, std::size_t expected = 0) {
  plist::Dictionary filed;
  const plist::Dictionary* top = root ? root->get_if<plist::Dictionary>() : nullptr;
  if (root && !top && root->is<plist::Array>()) {
    filed.add(std::string(words::kRootListKey), std::move(*root));
    top = &filed;
  }
  JsonWriter w;
  w.reserve(4096 + expected + head.wallpaper.data_url.size());
  w.begin_object();
  w.key("Source");
  w.string(head.source);
  w.key("DeviceClass");
  w.string(head.device.device_class);
  w.key("ProductType");
  w.string(head.device.product_type);
  if (!head.wallpaper.data_url.empty()) {
    w.key("WallpaperDataURL");
    w.string(head.wallpaper.data_url);
  }
  if (!head.wallpaper.source.empty()) {
    w.key("WallpaperSource");
    w.string(head.wallpaper.source);
  }
  w.key("Dock");
  if (const auto* dock = list_under(top, words::kDockKeys)) {
    write_list(w, *dock, -1, names);
  } else {
    w.begin_array();
    w.end_array();
  }
  w.key("Pages");
  w.begin_array();
  if (const auto* page_list = list_under(top, words::kPageListKeys)) {
    for (std::size_t p = 0; p < page_list->items.size(); ++p) {
      const auto* entries = page_list->items[p].get_if<plist::Array>();
      if (!entries) continue;
      const int index = static_cast<int>(p) + 1;
      w.begin_object();
      w.key("Index");
      w.integer(index);
      w.key("Items");
      write_list(w, *entries, index, names);
      w.end_object();
    }
  }
  w.end_array();
  w.end_object();
  return w.finish();
}

}  // namespace

std::string locate_icon_state_file(const std::string& unback_path) {
  for (auto candidate : common::tree::kIconStatePlists)
    if (auto path = common::tree_file_path(unback_path, candidate)) return *path;
  return {};
}

DeviceInfo read_home_screen_device_info(const std::string& unback_path) {
  std::string_view record = unback_path;
  if (record.ends_with("_unback")) record.remove_suffix(7);
  DeviceInfo info;
  for (auto file : words::kDeviceInfoFiles) {
    auto top = common::read_plist_file(fs::path(record) / file);
    if (!top) continue;
    if (info.product_type.empty()) info.product_type = common::format_display_value(first_present(*top, words::kProductTypeKeys));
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

JsonText parse_home_screen_layout(const plist::Value* entry, int page, int position, const AppNameMap& names) {
  JsonWriter w;
  const AppNameMap no_clips;
  write_entry(w, entry, page, position, grid_place(page, position), Names{names, no_clips}, 0);
  return w.finish();
}

JsonText parse_home_screen_items(const plist::Value* value, const AppNameMap& names) {
  JsonWriter w;
  const AppNameMap no_clips;
  write_items(w, value, Names{names, no_clips}, 0, std::nullopt);
  return w.finish();
}

Result<AppNameMap> read_web_clip_titles(const std::string& unback_path) {
  AppNameMap out;
  auto folder = common::open_tree_folder(unback_path, words::kWebClipsFolder);
  if (!folder) {
    if (is_missing(folder.error())) return out;
    return fail(common::unreadable_data(words::kWebClipsFolder, std::move(folder).error()));
  }
  auto entries = folder->list();
  if (!entries) return fail(common::unreadable_data(words::kWebClipsFolder, std::move(entries).error()));
  for (const auto& e : *entries) {
    if (!S_ISDIR(e.st.st_mode) || !e.name.ends_with(words::kWebClipSuffix)) continue;
    const std::string id = e.name.substr(0, e.name.size() - words::kWebClipSuffix.size());
    if (id.empty()) continue;
    const std::string rel = std::string(words::kWebClipsFolder) + "/" + e.name + "/" + std::string(words::kWebClipInfo);
    auto info = common::read_tree_plist(unback_path, rel);
    if (!info) {
      // A clip folder without its Info.plist names no clip.
      if (is_missing(info.error())) continue;
      return fail(common::unreadable_data(rel, std::move(info).error()));
    }
    for (auto key : words::kWebClipNameKeys)
      if (std::string title = common::format_display_value(info->find(key)); !title.empty()) {
        out.emplace(id, std::move(title));
        break;
      }
  }
  return out;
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

Result<JsonText> read_home_screen(const std::string& unback_path, const AppNameMap& device_names) {
  const std::string path = locate_icon_state_file(unback_path);
  const AppNameMap no_clips;
  if (path.empty()) return layout_text({}, nullptr, Names{device_names, no_clips});
  const std::string source = tree_relative_source(unback_path, path);
  auto text = read_file(path);
  if (!text) return fail(common::unreadable_data(source, std::move(text).error()));
  auto root = plist::decode_plist(as_bytes(*text));
  if (!root) return fail(common::unreadable_data(source, std::move(root).error()));
  const AppNameMap names = read_home_screen_app_names(unback_path, device_names);
  const auto web_clips = TRY(read_web_clip_titles(unback_path));
  const LayoutHead head{.source = source,
                        .device = read_home_screen_device_info(unback_path),
                        .wallpaper = find_home_screen_wallpaper(unback_path)};
  // Written as text: the tree of a large layout costs more than reading the file.
  return layout_text(head, &*root, Names{names, web_clips}, expected_layout_size(text->size()));
}

}  // namespace tobrin::unback::apps
