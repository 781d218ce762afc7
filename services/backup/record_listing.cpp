#include "services/backup/record_listing.h"

#include "services/content/app_names.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <vector>

#include "base/strings.h"
#include "base/sys_call.h"
#include "core/data_folders.h"
#include "device/services/afc_client.h"
#include "device/services/installation_proxy.h"
#include "services/backup/backup_errors.h"
#include "services/backup/backup_messages.h"
#include "services/backup/categories.h"
#include "services/backup/record_files.h"
#include "services/backup/records.h"
#include "services/devices/registry.h"
#include "unback/format/domains.h"
#include "unback/format/manifest_db.h"
#include "unback/format/record_plists.h"
#include "unback/format/record_words.h"

namespace tobrin::services::backup {

namespace fs = std::filesystem;
namespace m = messages;
namespace uf = unback::format;
using nlohmann::ordered_json;

namespace {

constexpr auto kPartialItemsLimit = std::chrono::seconds(60);
constexpr std::string_view kUserApps = "User";
constexpr std::string_view kSystemApps = "System";
constexpr std::string_view kApps = "Apps";
constexpr std::array<std::string_view, 2> kIgnoredDataFiles = {".DS_Store", "Thumbs.db"};
constexpr std::string_view kRecordDomains = "SELECT DISTINCT domain FROM Files";

fs::path tree_of(const fs::path& record) {
  fs::path tree = record;
  tree += uf::words::kUnbackSuffix;
  return tree;
}

bool is_complete_record(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(uf::manifest_db_path(folder), ec);
}

std::string first_non_empty(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (!n.empty()) return std::string(n);
  return {};
}

struct ListedApp {
  std::string name, id;
  bool has_data = true;
};

// Data first, then installed user apps, then by lower-cased name.
void sort_apps(std::vector<ListedApp>& apps, const ListedAppNames& names) {
  std::sort(apps.begin(), apps.end(), [&](const ListedApp& a, const ListedApp& b) {
    if (a.has_data != b.has_data) return a.has_data;
    const bool ua = names.user_ids.contains(a.id), ub = names.user_ids.contains(b.id);
    if (ua != ub) return ua;
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
}

std::string display_name(const ListedAppNames& names, const std::string& id) {
  auto it = names.names.find(id);
  return it != names.names.end() && !it->second.empty() ? it->second : id;
}

ordered_json apps_json(const std::vector<ListedApp>& apps) {
  ordered_json out = ordered_json::array();
  for (const auto& a : apps) out.push_back({{"Name", a.name}, {"BundleID", a.id}, {"HasData", a.has_data}});
  return out;
}

// Rows 5, 6 and 13 to 16 only come with an encrypted backup.
constexpr std::array<bool, categories::kCategories.size()> kEncryptedOnly = {
    false, false, false, false, true, true, false, false, false, false, false, false, true, true, true, true};
constexpr std::string_view kCategoryLabelPrefix = "BACKUP_CAT_";

ordered_json partial_backup_categories_json() {
  ordered_json out = ordered_json::array();
  for (std::size_t i = 0; i < categories::kCategories.size(); ++i) {
    const auto& c = categories::kCategories[i];
    std::string label(kCategoryLabelPrefix);
    for (char ch : c.key) label += static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    out.push_back({{"Key", c.key},
                   {"BundleID", c.app != nullptr ? c.app->bundle_id : std::string_view()},
                   {"LabelKey", label},
                   {"EncOnly", kEncryptedOnly[i]}});
  }
  return out;
}

}  // namespace

core::ApiResult GetBackupRecords(const devices::DeviceAccess& access) {
  auto selected = access.selection().selected_device();
  if (!selected) return core::error_result(Error(std::string(devices::kErrNoDeviceSelected), ErrorKind::kNotFound));
  const fs::path folder = fs::path(core::backup_root_dir()) / selected->udid;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) return core::ok(ordered_json::array());
  if (ec) return core::error_result(sys_error("list " + folder.string(), ec.value()));
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return core::error_result(sys_error("list " + folder.string(), ec.value()));
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  ordered_json list = ordered_json::array();
  for (const fs::path& record : entries) {
    const std::string name = record.filename().string();
    if (!fs::is_directory(record, ec) || name.ends_with(uf::words::kUnbackSuffix) || !is_complete_record(record))
      continue;
    const fs::path tree = tree_of(record);
    auto encrypted = uf::is_record_encrypted(record);
    list.push_back({
        {"Name", name},
        {"Path", record.string()},
        {"UnbackPath", fs::exists(fs::symlink_status(tree, ec)) ? tree.string() : std::string()},
        {"Type", read_record_type(record)},
        {"Version", uf::read_record_version(record)},
        {"Encrypted", encrypted ? ordered_json(*encrypted) : ordered_json(nullptr)},
        {"Categories", read_record_categories(record)},
        {"AppCount", count_selected_apps(record)},
    });
  }
  return core::ok(std::move(list));
}

core::ApiResult GetBackupRecordSelection(const std::string& record_path) {
  if (record_path.empty()) return core::message_failure(m::kRecordPathEmpty);
  const fs::path record(record_path);
  if (!is_complete_record(record)) return core::message_failure(m::kRecordIncomplete);
  std::error_code ec;
  fs::directory_iterator tree(tree_of(record), ec);
  const bool prepared = !ec && tree != fs::directory_iterator();
  std::vector<std::string> keep;
  auto add = [&](std::string id) {
    if (std::find(keep.begin(), keep.end(), id) == keep.end()) keep.push_back(std::move(id));
  };
  if (auto items = read_selection_file(record))
    for (const auto& item : *items) {
      std::string id(trim(item.BundleId));
      if (id.empty() || uf::parse_system_data_id(id).is_system_data) continue;
      add(std::move(id));
    }
  for (const std::string& key : read_record_categories(record))
    add(std::string(uf::words::kSystemDataPrefix) + key);
  return core::ok({{"Type", read_record_type(record)}, {"KeepIDs", keep}, {"Prepared", prepared}});
}

Result<std::uint64_t> host_free_bytes(const fs::path& path) {
  fs::path p = path;
  std::error_code ec;
  while (!fs::exists(p, ec) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  struct statvfs st {};
  TRY(sys_call("disk usage of " + p.string(), [&] { return ::statvfs(p.c_str(), &st); }));
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

core::ApiResult GetBackupSpaceInfo(const devices::DeviceAccess& access) {
  auto dev = access.current_device(Context::background());
  if (!dev) return backup_error_result(dev.error());
  auto afc = device::services::AfcClient::open(Context::background(), dev->get());
  if (!afc) return core::error_result(afc.error());
  auto info = (*afc)->device_info(Context::background());
  if (!info) return core::error_result(info.error());
  const std::string root = core::backup_root_dir();
  auto free = host_free_bytes(root);
  if (!free) return core::error_result(free.error());
  const auto need = static_cast<std::int64_t>(info->total_bytes) - static_cast<std::int64_t>(info->free_bytes);
  return core::ok({{"NeedBytes", need},
                   {"FreeBytes", static_cast<std::int64_t>(*free)},
                   {"BackupPath", root},
                   {"Enough", static_cast<std::int64_t>(*free) >= need}});
}

core::ApiResult ListPartialBackupItems(const devices::DeviceAccess& access) {
  const Context ctx = Context::background().with_timeout(kPartialItemsLimit);
  auto dev = access.current_device(ctx);
  if (!dev) return core::error_result(dev.error());
  auto client = device::services::InstallationProxyClient::open(ctx, dev->get());
  if (!client) return core::error_result(client.error());
  auto apps = (*client)->browse(ctx, kUserApps);
  (*client)->close();
  if (!apps) return core::error_result(apps.error());
  ordered_json app_list = ordered_json::array();
  for (const auto& a : *apps) {
    if (trim(a.bundle_id).empty()) continue;
    app_list.push_back({{"BundleID", a.bundle_id},
                        {"Name", first_non_empty({a.bundle_display_name, a.bundle_name, a.bundle_id})},
                        {"Container", a.container}});
  }
  return core::ok({{"Categories", partial_backup_categories_json()}, {"Apps", std::move(app_list)}});
}

void AppNameCache::set_ForTesting(ListedAppNames names) {
  auto fresh = std::make_shared<const ListedAppNames>(std::move(names));
  std::unique_lock lock(mu_);
  set_ = std::move(fresh);
}

ListedAppNames AppNameCache::get() {
  {
    std::shared_lock lock(mu_);
    if (set_) return *set_;
  }
  const content::InstalledAppNames loaded = content::app_name_store().for_call(*access_);
  ListedAppNames out;
  if (loaded.names) out.names.insert(loaded.names->begin(), loaded.names->end());
  if (loaded.user_apps) out.user_ids.insert(loaded.user_apps->begin(), loaded.user_apps->end());
  return out;
}

bool is_ignored_data_file(std::string_view name) {
  return name.starts_with("._") || std::find(kIgnoredDataFiles.begin(), kIgnoredDataFiles.end(), name) != kIgnoredDataFiles.end();
}

bool app_has_data(const fs::path& apps_folder, std::string_view bundle_id) {
  std::error_code ec;
  fs::recursive_directory_iterator it(apps_folder / std::string(bundle_id), fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    if (!is_ignored_data_file(it->path().filename().string())) return true;
  }
  return false;
}

core::ApiResult ListBackupApps(AppNameCache& cache, const std::string& record_path) {
  if (record_path.empty()) return core::message_failure(m::kRecordPathEmpty);
  const fs::path record(record_path);
  const fs::path apps_folder = tree_of(record) / kApps;
  std::error_code ec;
  const bool apps_folder_counts = fs::is_directory(apps_folder, ec);
  std::vector<ListedApp> apps;
  if (auto encrypted = uf::is_record_encrypted(record); encrypted && *encrypted) {
    fs::directory_iterator it(apps_folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return core::ok(ordered_json::array());
    if (ec) return core::error_result(sys_error("list " + apps_folder.string(), ec.value()));
    const ListedAppNames names = cache.get();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return core::error_result(sys_error("list " + apps_folder.string(), ec.value()));
      std::error_code type_ec;
      if (!it->is_directory(type_ec)) continue;
      const std::string id = it->path().filename().string();
      apps.push_back({display_name(names, id), id, app_has_data(apps_folder, id)});
    }
    sort_apps(apps, names);
    return core::ok(apps_json(apps));
  }
  auto db = uf::open_manifest_db(record);
  if (!db) return core::error_result(db.error());
  std::map<std::string, std::set<std::string>> domains;
  {
    auto rows = db->prepare(kRecordDomains);
    if (!rows) return core::error_result(rows.error());
    for (;;) {
      auto more = rows->step();
      if (!more) return core::error_result(more.error());
      if (!*more) break;
      std::string domain = rows->column_text(0);
      if (std::string id = uf::bundle_id_from_domain(domain); !id.empty()) domains[id].insert(std::move(domain));
    }
  }
  const ListedAppNames names = cache.get();
  for (const auto& [id, own] : domains) {
    const bool has_data = apps_folder_counts ? app_has_data(apps_folder, id) : true;
    if (!has_data) {
      const bool own_container = std::any_of(own.begin(), own.end(), [](const std::string& d) {
        return d.starts_with(uf::words::kAppDomain);
      });
      const bool keep = names.user_ids.empty() ? own_container : names.user_ids.contains(id);
      if (!keep) continue;
    }
    apps.push_back({display_name(names, id), id, has_data});
  }
  sort_apps(apps, names);
  return core::ok(apps_json(apps));
}

}  // namespace tobrin::services::backup
