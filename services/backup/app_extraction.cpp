#include "services/backup/app_extraction.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/sys_call.h"
#include "plist/plist.h"
#include "services/backup/backup_service.h"
#include "services/backup/categories.h"
#include "services/backup/records.h"
#include "services/backup/tree_copy.h"
#include "unback/common/backup_db.h"
#include "unback/common/resolve_inside.h"
#include "unback/format/domains.h"
#include "unback/format/file_ids.h"
#include "unback/format/keybag.h"
#include "unback/format/manifest_db.h"
#include "unback/format/record_decrypt.h"
#include "unback/format/record_plists.h"
#include "unback/format/record_words.h"

namespace tobrin::services::backup {

namespace fs = std::filesystem;
namespace uf = unback::format;

namespace {

constexpr std::string_view kApps = "Apps";
// Unpacked containers: tree/var/mobile/Containers/{Data/Application,Shared/AppGroup}/<uuid>/
constexpr std::array<std::string_view, 2> kContainerRoots = {"var/mobile/Containers/Data/Application",
                                                             "var/mobile/Containers/Shared/AppGroup"};
constexpr std::string_view kContainerMetadata = ".com.apple.mobile_container_manager.metadata.plist";
constexpr std::string_view kContainerOwnerKey = "MCMMetadataIdentifier";

struct DomainFolder {
  std::string_view domain;
  std::string_view folder;
};
constexpr std::array<DomainFolder, 5> kSystemDomainFolders = {{
    {"HomeDomain", "var/mobile"},
    {"MediaDomain", "var/mobile"},
    {"CameraRollDomain", "var/mobile"},
    {"HealthDomain", "var/mobile/Library"},
    {"KeychainDomain", "var/Keychains"},
}};

constexpr int kFlagsSymlink = 4;

constexpr std::string_view kCountFiles = "SELECT COUNT(*) FROM Files";
constexpr std::string_view kAppFileRows = "SELECT fileID, domain, relativePath, file FROM Files";
constexpr std::string_view kAllFileRows = "SELECT fileID, domain, relativePath, flags, file FROM Files";
constexpr std::string_view kDistinctDomains = "SELECT DISTINCT domain FROM Files";
// An app's own domain, its group and extension domains of exactly its id,
// and those whose id continues its id after the separator (an extension's).
// Compared as text, not as LIKE patterns: '_' and '%' are bundle-id
// characters, and LIKE would also ignore letter case.
constexpr std::string_view kAppDomainRows =
    "SELECT fileID, relativePath, flags FROM Files WHERE domain IN (?1, ?2, ?3)"
    " OR substr(domain, 1, length(?4)) = ?4 OR substr(domain, 1, length(?5)) = ?5";

Error canceled() { return Error(kErrBackupCanceled); }

// Sanitized parts joined under a "/"-separated relative path, empty parts
// dropped (a leading or doubled separator adds no level).
std::string join_sanitized(std::string_view prefix, std::string_view relative) {
  std::string out(prefix);
  const std::string clean = sanitize_relative_path(relative);
  std::size_t at = 0;
  while (at <= clean.size()) {
    std::size_t end = clean.find('/', at);
    if (end == std::string::npos) end = clean.size();
    if (end > at) {
      if (!out.empty()) out += '/';
      out.append(clean, at, end - at);
    }
    at = end + 1;
  }
  return out;
}

std::optional<fs::path> inside(const fs::path& root, std::string_view relative) {
  auto p = unback::common::resolve_inside(root.string(), relative);
  if (!p) return std::nullopt;
  return fs::path(*p);
}

std::string app_folder(std::string_view bundle_id) {
  return std::string(kApps) + "/" + sanitize_path_component(bundle_id);
}

// The host path of a stored file reached beneath the record, for the copy
// that links it by name; none when it is missing or a link on its way
// leaves the record.
Result<std::optional<fs::path>> stored_source(const ConfinedDir& record, const std::string& stored) {
  auto real = record.real_path(stored);
  if (real) return std::optional<fs::path>(std::move(*real));
  if (is_missing(real.error())) return std::optional<fs::path>();
  return fail(std::move(real).error());
}

Result<void> make_parents(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return fail(sys_error("create folder " + p.parent_path().string(), ec.value()));
  return {};
}

bool rule_matches(const categories::Area& area, std::string_view domain, std::string_view relative) {
  if (area.domain != domain) return false;
  if (area.path.empty() || relative == area.path) return true;
  return relative.size() > area.path.size() && relative.starts_with(area.path) && relative[area.path.size()] == '/';
}

// The decrypted manifest or the plain one, whichever the record has, with
// its class keys. An empty optional: an encrypted record the password does
// not open.
struct OpenedManifest {
  std::optional<uf::DecryptedManifest> decrypted;
  uf::ClassKeys keys;
  sqlite::Database db;
};

Result<OpenedManifest> open_encrypted_manifest(const fs::path& record, uf::ClassKeys keys) {
  uf::DecryptedManifest copy = TRY(uf::decrypt_manifest_db(record, keys));
  sqlite::Database db = TRY(unback::common::open_backup_sqlite(copy.path().string()));
  return OpenedManifest{std::move(copy), std::move(keys), std::move(db)};
}

}  // namespace

std::optional<std::string> map_backup_path(std::string_view domain, std::string_view relative_path) {
  if (uf::is_app_domain(domain)) {
    const std::string id = uf::bundle_id_from_domain(domain);
    if (id.empty()) return std::nullopt;
    return join_sanitized(app_folder(id), relative_path);
  }
  for (const auto& d : kSystemDomainFolders)
    if (d.domain == domain) return join_sanitized(d.folder, relative_path);
  return std::nullopt;
}

Result<void> extract_encrypted_app_files(const Context& ctx, const fs::path& record, const fs::path& tree,
                                         std::string_view password, const PercentFunc& progress) {
  auto keys = uf::load_keybag(record, password);
  if (!keys) return fail("backup record: the password does not open the keybag");
  OpenedManifest m = TRY(open_encrypted_manifest(record, std::move(*keys)));
  const ConfinedDir record_dir = TRY(ConfinedDir::open(record));
  std::int64_t total = 0;
  if (auto count = m.db.prepare(kCountFiles); count && count->step().value_or(false)) total = count->column_int64(0);
  sqlite::Statement rows = TRY_WRAP(m.db.prepare(kAppFileRows), "read the manifest database");
  for (std::int64_t row = 0;; ++row) {
    if (ctx.cancelled()) return fail(canceled());
    if (progress && total > 0) progress(static_cast<double>(row) / static_cast<double>(total) * 100);
    if (!TRY_WRAP(rows.step(), "read the manifest database")) break;
    const std::string domain = rows.column_text(1);
    if (!uf::is_app_domain(domain)) continue;
    const std::string bundle_id = uf::bundle_id_from_domain(domain);
    if (bundle_id.empty()) continue;
    const auto stored = uf::stored_file_of_row(rows.column_text(0));
    if (!stored) continue;
    const uf::FileRecord file = uf::decode_file_record(rows.column_blob(3));
    auto key = uf::unwrap_file_key(m.keys, file);
    if (!key) continue;
    auto dest = inside(tree, join_sanitized(app_folder(bundle_id), rows.column_text(2)));
    if (!dest || *dest == fs::path(tree) / kApps) continue;
    TRY(uf::decrypt_stored_file(record_dir, *stored, *key, file.size, uf::LengthRule::kPaddingOrSize, *dest));
  }
  remove_empty_dirs(tree / kApps);
  if (progress) progress(100);
  return {};
}

Result<void> copy_app_domain_files(const Context& ctx, sqlite::Database& db, const fs::path& record,
                                   std::string_view bundle_id, const fs::path& dest) {
  namespace w = uf::words;
  const ConfinedDir record_dir = TRY(ConfinedDir::open(record));
  sqlite::Statement rows = TRY_WRAP(db.prepare(kAppDomainRows), "read the manifest database");
  const std::string id(bundle_id);
  const std::string sub_id = id + std::string(w::kBundleIdSeparator);
  TRY(rows.bind(1, std::string(w::kAppDomain) + id));
  TRY(rows.bind(2, std::string(w::kAppGroupDomain) + id));
  TRY(rows.bind(3, std::string(w::kAppPluginDomain) + id));
  TRY(rows.bind(4, std::string(w::kAppGroupDomain) + sub_id));
  TRY(rows.bind(5, std::string(w::kAppPluginDomain) + sub_id));
  for (;;) {
    if (ctx.cancelled()) return fail(canceled());
    if (!TRY_WRAP(rows.step(), "read the manifest database")) break;
    if (rows.column_int64(2) == kFlagsSymlink) continue;
    const auto stored = uf::stored_file_of_row(rows.column_text(0));
    if (!stored) continue;
    const auto found = TRY(stored_source(record_dir, *stored));
    if (!found) continue;
    const fs::path& src = *found;
    auto target = inside(dest, join_sanitized("", rows.column_text(1)));
    if (!target || *target == dest) continue;
    TRY(make_parents(*target));
    if (auto r = link_or_copy_file(src, *target); !r) {
      if (sys_error_number(r.error()) == ENOENT) continue;
      return fail_wrap("copy " + src.string() + " to " + target->string(), std::move(r).error());
    }
  }
  return {};
}

Result<void> extract_app_containers(const Context& ctx, const fs::path& record, const fs::path& tree,
                                    std::string_view password, const PercentFunc& progress) {
  auto encrypted = uf::is_record_encrypted(record);
  if (encrypted && *encrypted) {
    TRY(extract_encrypted_app_files(ctx, record, tree, password, progress));
    if (progress) progress(100);
    return {};
  }
  bool found = false;
  for (std::string_view root_name : kContainerRoots) {
    const fs::path root = tree / root_name;
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) continue;
    std::vector<fs::path> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::path& container : entries) {
      if (ctx.cancelled()) return fail(canceled());
      if (!fs::is_directory(fs::symlink_status(container, ec))) continue;
      auto bytes = read_file(container / kContainerMetadata);
      if (!bytes) continue;
      auto meta = plist::decode_plist_map(as_bytes(*bytes));
      if (!meta) continue;
      const plist::Value* owner = meta->find(kContainerOwnerKey);
      if (owner == nullptr || !owner->is<plist::String>() || owner->as<plist::String>().value.empty()) continue;
      auto dest = inside(tree, app_folder(owner->as<plist::String>().value));
      if (!dest) continue;
      TRY(link_copy_tree(ctx, container, *dest));
    }
    found = true;
  }
  if (found) {
    remove_empty_dirs(tree / kApps);
    if (progress) progress(100);
    return {};
  }
  if (!encrypted || *encrypted) {
    if (progress) progress(100);
    return {};
  }
  sqlite::Database db = TRY(uf::open_manifest_db(record));
  std::set<std::string> ids;
  {
    sqlite::Statement rows = TRY_WRAP(db.prepare(kDistinctDomains), "read the manifest database");
    while (TRY_WRAP(rows.step(), "read the manifest database"))
      if (std::string id = uf::bundle_id_from_domain(rows.column_text(0)); !id.empty()) ids.insert(std::move(id));
  }
  const std::size_t total = ids.size();
  std::size_t i = 0;
  for (const std::string& id : ids) {
    if (ctx.cancelled()) return fail(canceled());
    if (progress && total > 0) progress(static_cast<double>(i) / static_cast<double>(total) * 100);
    ++i;
    auto dest = inside(tree, app_folder(id));
    if (!dest) continue;
    TRY(copy_app_domain_files(ctx, db, record, id, *dest));
  }
  remove_empty_dirs(tree / kApps);
  if (progress && total > 0) progress(100);
  return {};
}

Result<void> extract_category_files(const Context& ctx, const fs::path& record, const fs::path& tree,
                                    std::string_view password) {
  std::vector<const categories::Category*> kept;
  for (const std::string& key : read_record_categories(record))
    for (const auto& c : categories::kCategories)
      if (c.key == key && std::find(kept.begin(), kept.end(), &c) == kept.end()) kept.push_back(&c);
  if (kept.empty()) return {};
  const bool encrypted = TRY(uf::is_record_encrypted(record));
  std::optional<OpenedManifest> opened;
  if (encrypted) {
    auto keys = uf::load_keybag(record, password);
    if (!keys) {
      log::warn("backup record: no class keys for the category files");
      return {};
    }
    opened.emplace(TRY(open_encrypted_manifest(record, std::move(*keys))));
  } else {
    opened.emplace(OpenedManifest{std::nullopt, {}, TRY(uf::open_manifest_db(record))});
  }
  const ConfinedDir record_dir = TRY(ConfinedDir::open(record));
  sqlite::Statement rows = TRY_WRAP(opened->db.prepare(kAllFileRows), "read the manifest database");
  for (;;) {
    if (ctx.cancelled()) return fail(canceled());
    if (!TRY_WRAP(rows.step(), "read the manifest database")) break;
    const std::string domain = rows.column_text(1);
    const std::string relative = rows.column_text(2);
    if (rows.column_int64(3) == kFlagsSymlink) continue;
    bool wanted = false;
    for (const auto* c : kept)
      for (const auto& area : c->areas) wanted = wanted || rule_matches(area, domain, relative);
    if (!wanted) continue;
    auto mapped = map_backup_path(domain, relative);
    if (!mapped) continue;
    auto dest = inside(tree, *mapped);
    if (!dest || *dest == fs::path(tree)) continue;
    const auto stored = uf::stored_file_of_row(rows.column_text(0));
    if (!stored) continue;
    if (encrypted) {
      const uf::FileRecord file = uf::decode_file_record(rows.column_blob(4));
      auto key = uf::unwrap_file_key(opened->keys, file);
      if (!key) continue;
      TRY(uf::decrypt_stored_file(record_dir, *stored, *key, file.size, uf::LengthRule::kPaddingThenSize, *dest));
      continue;
    }
    auto found = stored_source(record_dir, *stored);
    if (!found || !*found) continue;
    const fs::path& src = **found;
    TRY(make_parents(*dest));
    if (auto r = link_or_copy_file(src, *dest); !r) {
      if (sys_error_number(r.error()) == ENOENT) continue;
      return r;
    }
  }
  return {};
}

}  // namespace tobrin::services::backup
