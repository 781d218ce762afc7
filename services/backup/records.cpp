#include "services/backup/records.h"

#include <ctime>
#include <set>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/strings.h"
#include "services/backup/record_files.h"
#include "unback/format/domains.h"
#include "unback/format/record_plists.h"

namespace tobrin::services::backup {

namespace f = record_files;
using nlohmann::json;

namespace {

enum class Read { kMissing, kBroken, kOk };

// The file's JSON; kMissing when it does not exist, kBroken when it cannot be
// read or parsed.
std::pair<Read, json> read_json(const std::filesystem::path& path) {
  auto bytes = read_file_if_exists(path);
  if (!bytes) return {Read::kBroken, {}};
  if (!*bytes) return {Read::kMissing, {}};
  json j = json::parse(as_chars(**bytes), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return {Read::kBroken, {}};
  return {Read::kOk, std::move(j)};
}

std::optional<std::vector<std::string>> string_list(const json& j) {
  if (j.is_null()) return std::vector<std::string>{};
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) return std::nullopt;
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<void> write_json(const std::filesystem::path& path, const nlohmann::ordered_json& j, int indent) {
  return write_file_atomic(path, j.dump(indent), AtomicWriteMode{0644, true});
}

}  // namespace

std::string normalize_record_type(std::string_view type) {
  if (type == f::kTypeFull || type == f::kTypePartial) return std::string(type);
  return std::string(f::kTypeUnknown);
}

std::filesystem::path new_record_dir_name(const std::filesystem::path& backup_root, std::string_view udid,
                                          std::string_view stamp) {
  return backup_root / udid / stamp;
}

std::string record_time_stamp(std::time_t t) {
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[32];
  std::size_t n = std::strftime(buf, sizeof buf, f::kRecordNameLayout, &local);
  return std::string(buf, n);
}

std::optional<RecordMeta> read_record_meta(const std::filesystem::path& record) {
  auto [state, j] = read_json(record / f::kMetaFile);
  if (state == Read::kMissing) return std::nullopt;
  RecordMeta meta{std::string(f::kTypeUnknown), {}};
  if (state == Read::kBroken || !j.is_object()) return meta;
  if (auto t = j.find(f::kType); t != j.end() && t->is_string()) meta.Type = normalize_record_type(t->get<std::string>());
  if (auto c = j.find(f::kCategories); c != j.end())
    if (auto list = string_list(*c)) meta.Categories = std::move(*list);
  return meta;
}

Result<void> write_record_meta(const std::filesystem::path& record, const RecordMeta& meta) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j[f::kType] = normalize_record_type(meta.Type);
  if (!meta.Categories.empty()) j[f::kCategories] = meta.Categories;
  return write_json(record / f::kMetaFile, j, 2);
}

CategoriesFile read_categories_file(const std::filesystem::path& record) {
  auto [state, j] = read_json(record / f::kCategoriesFile);
  if (state == Read::kMissing) return {};
  if (state == Read::kBroken) return {{}, true, false};
  auto list = string_list(j);
  if (!list) return {{}, true, false};
  return {std::move(*list), true, true};
}

Result<void> write_categories_file(const std::filesystem::path& record, const std::vector<std::string>& categories) {
  return write_json(record / f::kCategoriesFile, nlohmann::ordered_json(categories), -1);
}

std::optional<std::vector<BackupSelectionItem>> selection_from_json(const nlohmann::json& j) {
  std::vector<BackupSelectionItem> items;
  if (j.is_null()) return items;
  if (!j.is_array()) return std::nullopt;
  for (const auto& e : j) {
    if (!e.is_object()) return std::nullopt;
    BackupSelectionItem item;
    for (auto [key, field] : {std::pair{f::kBundleId, &item.BundleId}, std::pair{f::kContainer, &item.Container}}) {
      auto v = e.find(key);
      if (v == e.end() || v->is_null()) continue;
      if (!v->is_string()) return std::nullopt;
      *field = v->get<std::string>();
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<std::vector<BackupSelectionItem>> read_selection_file(const std::filesystem::path& record) {
  auto [state, j] = read_json(record / f::kSelectionFile);
  if (state != Read::kOk) return std::nullopt;
  return selection_from_json(j);
}

Result<void> write_selection_file(const std::filesystem::path& record, const std::vector<BackupSelectionItem>& items) {
  nlohmann::ordered_json j = nlohmann::ordered_json::array();
  for (const auto& i : items) j.push_back({{f::kBundleId, i.BundleId}, {f::kContainer, i.Container}});
  return write_json(record / f::kSelectionFile, j, 2);
}

std::string read_record_type(const std::filesystem::path& record) {
  if (auto meta = read_record_meta(record)) return meta->Type;
  CategoriesFile categories = read_categories_file(record);
  if (categories.exists && !categories.valid) return std::string(f::kTypeUnknown);
  if (!categories.list.empty()) return std::string(f::kTypePartial);
  auto selection = read_selection_file(record);
  if (!selection) return std::string(f::kTypeUnknown);
  return std::string(selection->empty() ? f::kTypeFull : f::kTypePartial);
}

std::vector<std::string> read_record_categories(const std::filesystem::path& record) {
  CategoriesFile categories = read_categories_file(record);
  if (categories.valid) return categories.list;
  if (auto meta = read_record_meta(record)) return meta->Categories;
  return {};
}

int count_selected_apps(const std::filesystem::path& record) {
  auto selection = read_selection_file(record);
  if (!selection) return -1;
  std::set<std::string, std::less<>> ids;
  for (const auto& item : *selection) {
    std::string_view id = trim(item.BundleId);
    if (id.empty() || unback::format::parse_system_data_id(id).is_system_data) continue;
    ids.emplace(id);
  }
  return static_cast<int>(ids.size());
}

std::string split_record_path(const std::filesystem::path& record_or_tree) {
  std::filesystem::path record = unback::format::strip_unback_suffix(record_or_tree);
  if (!record.has_filename()) record = record.parent_path();  // a trailing "/"
  return record.parent_path().filename().string();
}

}  // namespace tobrin::services::backup
