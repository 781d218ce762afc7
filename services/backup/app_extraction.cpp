#include "services/backup/app_extraction.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>
#include <vector>

#include "base/confined_dir.h"
#include "base/log.h"
#include "plist/plist.h"
#include "services/backup/backup_service.h"
#include "services/backup/batch_decryption.h"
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

// The lexical half of the confinement rule for a mapped path below the
// tree; the tree's ConfinedDir does the rest.
bool lexically_inside(const ConfinedDir& tree, std::string_view relative) {
  return unback::common::resolve_inside(tree.path().string(), relative).has_value();
}

std::string app_folder(std::string_view bundle_id) {
  return std::string(kApps) + "/" + sanitize_path_component(bundle_id);
}

// A destination refused because its way leaves the tree (a link planted
// there) costs that row only.
void log_refused(const ConfinedDir& tree, std::string_view dest, const Error& why) {
  log::warn("backup extraction: destination not reached inside the tree",
            {{"path", tree.shown(dest).string()}, {"error", why.text()}});
}

bool rule_matches(const categories::Area& area, std::string_view domain, std::string_view relative) {
  if (area.domain != domain) return false;
  if (area.path.empty() || relative == area.path) return true;
  return relative.size() > area.path.size() && relative.starts_with(area.path) && relative[area.path.size()] == '/';
}

// The decrypted manifest of an encrypted record, opened.
Result<sqlite::Database> open_decrypted_manifest(UnlockedRecord& unlocked) {
  const fs::path copy = TRY(unlocked.manifest());
  return uf::reading_manifest(unback::common::open_backup_sqlite(copy.string()));
}

// An unlock that the caller's context ended is the extraction's cancellation.
Result<UnlockedRecord> unlock_for_extraction(const Context& ctx, const fs::path& record, std::string_view password) {
  auto unlocked = UnlockedRecord::unlock(ctx, record, password);
  if (!unlocked && unlocked.error().is_cancelled()) return fail(canceled());
  return unlocked;
}

// The categories of the record's table that the record names, each once.
std::vector<const categories::Category*> kept_categories(const fs::path& record) {
  std::vector<const categories::Category*> kept;
  for (const std::string& key : read_record_categories(record))
    for (const auto& c : categories::kCategories)
      if (c.key == key && std::find(kept.begin(), kept.end(), &c) == kept.end()) kept.push_back(&c);
  return kept;
}

// A stored file the record holds damaged is left out, and named in the log
// once, however many rows or steps meet it.
void note_damaged(DamagedFiles& damaged, std::string_view file_id, std::string_view domain,
                  std::string_view relative, const std::string& why) {
  if (!damaged.emplace(file_id).second) return;
  log::warn("backup extraction: a damaged file of the record is left out",
            {{"fileID", std::string(file_id)}, {"domain", std::string(domain)},
             {"path", std::string(relative)}, {"error", why}});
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
                                         UnlockedRecord& unlocked, const PercentFunc& progress,
                                         DamagedFiles& damaged) {
  sqlite::Database db = TRY(open_decrypted_manifest(unlocked));
  const ConfinedDir stored = TRY(ConfinedDir::open(record));
  const ConfinedDir out = TRY(ConfinedDir::create(tree));
  ExtractedNames names;
  std::int64_t total = 0;
  if (auto count = db.prepare(kCountFiles); count && count->step().value_or(false)) total = count->column_int64(0);
  sqlite::Statement rows = TRY(uf::reading_manifest(db.prepare(kAppFileRows)));
  DecryptionBatch batch(stored, out);
  const auto run_batch = [&]() -> Result<void> {
    using Written = Result<uf::DecryptedFile>;
    auto ran = batch.run(ctx, [&](const DecryptionBatch::Job& job, const Written& written) -> Result<void> {
      if (!written) {
        if (!is_missing(written.error())) return fail(written.error());
        log_refused(out, job.dest, written.error());
        return {};
      }
      if (written->outcome == uf::DecryptOutcome::kWritten) names.taken(job.dest);
      if (written->outcome == uf::DecryptOutcome::kDamaged)
        note_damaged(damaged, job.file_id, job.domain, job.relative, written->damage);
      return {};
    });
    if (!ran && ctx.cancelled()) return fail(canceled());
    return ran;
  };
  for (std::int64_t row = 0;; ++row) {
    if (ctx.cancelled()) return fail(canceled());
    if (progress && total > 0) progress(static_cast<double>(row) / static_cast<double>(total) * 100);
    if (!TRY(uf::reading_manifest(rows.step()))) break;
    const std::string domain = rows.column_text(1);
    if (!uf::is_app_domain(domain)) continue;
    const std::string bundle_id = uf::bundle_id_from_domain(domain);
    if (bundle_id.empty()) continue;
    auto src = uf::stored_file_of_row(rows.column_text(0));
    if (!src) continue;
    const uf::FileRecord file = uf::decode_file_record(rows.column_blob(3));
    auto key = uf::unwrap_file_key(unlocked.keys(), file);
    if (!key) continue;
    std::string relative = rows.column_text(2);
    const std::string mapped = join_sanitized(app_folder(bundle_id), relative);
    if (!lexically_inside(out, mapped)) {
      OPENSSL_cleanse(key->data(), key->size());
      continue;
    }
    // A name that may depend on how a file of the batch turns out waits for it.
    std::string dest = names.place(mapped);
    if (!batch.admits(dest)) {
      if (auto ran = run_batch(); !ran) {
        OPENSSL_cleanse(key->data(), key->size());
        return ran;
      }
      dest = names.place(mapped);
    }
    batch.add({rows.column_text(0), domain, std::move(relative), std::move(*src), std::move(*key), file.size,
               std::move(dest)});
    if (batch.full()) TRY(run_batch());
  }
  TRY(run_batch());
  remove_empty_dirs(out, kApps);
  if (progress) progress(100);
  return {};
}

Result<void> extract_encrypted_app_files(const Context& ctx, const fs::path& record, const fs::path& tree,
                                         std::string_view password, const PercentFunc& progress,
                                         DamagedFiles& damaged) {
  UnlockedRecord unlocked = TRY(unlock_for_extraction(ctx, record, password));
  return extract_encrypted_app_files(ctx, record, tree, unlocked, progress, damaged);
}

Result<void> copy_app_domain_files(const Context& ctx, sqlite::Database& db, const ConfinedDir& record,
                                   std::string_view bundle_id, const ConfinedDir& tree, std::string_view dest,
                                   ExtractedNames& names) {
  namespace w = uf::words;
  sqlite::Statement rows = TRY(uf::reading_manifest(db.prepare(kAppDomainRows)));
  const std::string id(bundle_id);
  const std::string sub_id = id + std::string(w::kBundleIdSeparator);
  TRY(rows.bind(1, std::string(w::kAppDomain) + id));
  TRY(rows.bind(2, std::string(w::kAppGroupDomain) + id));
  TRY(rows.bind(3, std::string(w::kAppPluginDomain) + id));
  TRY(rows.bind(4, std::string(w::kAppGroupDomain) + sub_id));
  TRY(rows.bind(5, std::string(w::kAppPluginDomain) + sub_id));
  for (;;) {
    if (ctx.cancelled()) return fail(canceled());
    if (!TRY(uf::reading_manifest(rows.step()))) break;
    if (rows.column_int64(2) == kFlagsSymlink) continue;
    const auto stored = uf::stored_file_of_row(rows.column_text(0));
    if (!stored) continue;
    const std::string& src = *stored;
    if (auto there = record.open_at(src, O_PATH); !there) {
      if (is_missing(there.error())) continue;
      return fail(std::move(there).error());
    }
    const std::string relative = join_sanitized("", rows.column_text(1));
    const std::string mapped = join_sanitized(dest, relative);
    if (relative.empty() || !lexically_inside(tree, mapped)) continue;
    const std::string target = names.place(mapped);
    if (auto r = link_or_copy_file(record, src, tree, target); !r) {
      if (is_missing(r.error())) {
        log_refused(tree, target, r.error());
        continue;
      }
      return fail_wrap("copy " + record.shown(src).string() + " to " + tree.shown(target).string(),
                       std::move(r).error());
    }
    names.taken(target);
  }
  return {};
}

Result<void> extract_app_containers(const Context& ctx, const fs::path& record, const fs::path& tree,
                                    std::string_view password, const PercentFunc& progress,
                                    DamagedFiles& damaged) {
  auto encrypted = uf::is_record_encrypted(record);
  if (!encrypted || !*encrypted) return extract_app_containers(ctx, record, tree, nullptr, progress, damaged);
  UnlockedRecord unlocked = TRY(unlock_for_extraction(ctx, record, password));
  return extract_app_containers(ctx, record, tree, &unlocked, progress, damaged);
}

Result<void> extract_app_containers(const Context& ctx, const fs::path& record, const fs::path& tree,
                                    UnlockedRecord* unlocked, const PercentFunc& progress, DamagedFiles& damaged) {
  auto encrypted = uf::is_record_encrypted(record);
  if (encrypted && *encrypted) {
    if (unlocked == nullptr) return fail(Error(uf::kErrKeyBagLocked));
    TRY(extract_encrypted_app_files(ctx, record, tree, *unlocked, progress, damaged));
    if (progress) progress(100);
    return {};
  }
  const ConfinedDir out = TRY(ConfinedDir::create(tree));
  bool found = false;
  for (std::string_view root_name : kContainerRoots) {
    auto entries = out.list(root_name);
    if (!entries) continue;
    for (const ConfinedEntry& entry : *entries) {
      if (ctx.cancelled()) return fail(canceled());
      if (!S_ISDIR(entry.st.st_mode)) continue;
      const std::string container = std::string(root_name) + "/" + entry.name;
      auto bytes = out.read_file(container + "/" + std::string(kContainerMetadata));
      if (!bytes) continue;
      auto meta = plist::decode_plist_map(as_bytes(*bytes));
      if (!meta) continue;
      const plist::Value* owner = meta->find(kContainerOwnerKey);
      if (owner == nullptr || !owner->is<plist::String>() || owner->as<plist::String>().value.empty()) continue;
      const std::string dest = app_folder(owner->as<plist::String>().value);
      if (!lexically_inside(out, dest)) continue;
      const ConfinedDir from = TRY(out.sub(container));
      if (auto copied = link_copy_tree(ctx, from, out, dest); !copied) {
        if (!is_missing(copied.error())) return copied;
        log_refused(out, dest, copied.error());
      }
    }
    found = true;
  }
  if (found) {
    remove_empty_dirs(out, kApps);
    if (progress) progress(100);
    return {};
  }
  if (!encrypted || *encrypted) {
    if (progress) progress(100);
    return {};
  }
  sqlite::Database db = TRY(uf::reading_manifest(uf::open_manifest_db(record)));
  const ConfinedDir stored = TRY(ConfinedDir::open(record));
  std::set<std::string> ids;
  {
    sqlite::Statement rows = TRY(uf::reading_manifest(db.prepare(kDistinctDomains)));
    while (TRY(uf::reading_manifest(rows.step())))
      if (std::string id = uf::bundle_id_from_domain(rows.column_text(0)); !id.empty()) ids.insert(std::move(id));
  }
  const std::size_t total = ids.size();
  std::size_t i = 0;
  // One run for every app: bundle ids that meet in one host name share its folder.
  ExtractedNames names;
  for (const std::string& id : ids) {
    if (ctx.cancelled()) return fail(canceled());
    if (progress && total > 0) progress(static_cast<double>(i) / static_cast<double>(total) * 100);
    ++i;
    TRY(copy_app_domain_files(ctx, db, stored, id, out, app_folder(id), names));
  }
  remove_empty_dirs(out, kApps);
  if (progress && total > 0) progress(100);
  return {};
}

Result<void> extract_category_files(const Context& ctx, const fs::path& record, const fs::path& tree,
                                    std::string_view password, DamagedFiles& damaged) {
  if (kept_categories(record).empty()) return {};
  const bool encrypted = TRY(uf::is_record_encrypted(record));
  if (!encrypted) return extract_category_files(ctx, record, tree, nullptr, damaged);
  auto unlocked = unlock_for_extraction(ctx, record, password);
  if (!unlocked && unlocked.error().is(kErrBackupCanceled)) return fail(std::move(unlocked).error());
  if (!unlocked) {
    log::warn("backup record: no class keys for the category files", {{"error", unlocked.error().text()}});
    return {};
  }
  return extract_category_files(ctx, record, tree, &*unlocked, damaged);
}

Result<void> extract_category_files(const Context& ctx, const fs::path& record, const fs::path& tree,
                                    UnlockedRecord* unlocked, DamagedFiles& damaged) {
  const std::vector<const categories::Category*> kept = kept_categories(record);
  if (kept.empty()) return {};
  const bool encrypted = TRY(uf::is_record_encrypted(record));
  if (encrypted && unlocked == nullptr) {
    log::warn("backup record: no class keys for the category files");
    return {};
  }
  sqlite::Database db = encrypted ? TRY(open_decrypted_manifest(*unlocked))
                                  : TRY(uf::reading_manifest(uf::open_manifest_db(record)));
  const ConfinedDir stored = TRY(ConfinedDir::open(record));
  const ConfinedDir out = TRY(ConfinedDir::create(tree));
  ExtractedNames names;
  sqlite::Statement rows = TRY(uf::reading_manifest(db.prepare(kAllFileRows)));
  for (;;) {
    if (ctx.cancelled()) return fail(canceled());
    if (!TRY(uf::reading_manifest(rows.step()))) break;
    const std::string domain = rows.column_text(1);
    const std::string relative = rows.column_text(2);
    if (rows.column_int64(3) == kFlagsSymlink) continue;
    bool wanted = false;
    for (const auto* c : kept)
      for (const auto& area : c->areas) wanted = wanted || rule_matches(area, domain, relative);
    if (!wanted) continue;
    auto mapped = map_backup_path(domain, relative);
    if (!mapped || !lexically_inside(out, *mapped)) continue;
    const auto stored_row = uf::stored_file_of_row(rows.column_text(0));
    if (!stored_row) continue;
    const std::string& src = *stored_row;
    const std::string dest = names.place(*mapped);
    Result<void> done;
    if (encrypted) {
      const uf::FileRecord file = uf::decode_file_record(rows.column_blob(4));
      auto key = uf::unwrap_file_key(unlocked->keys(), file);
      if (!key) continue;
      auto written = uf::decrypt_stored_file(stored, src, *key, file.size, out, dest);
      OPENSSL_cleanse(key->data(), key->size());
      if (written && written->outcome == uf::DecryptOutcome::kDamaged)
        note_damaged(damaged, rows.column_text(0), domain, relative, written->damage);
      if (written && written->outcome != uf::DecryptOutcome::kWritten) continue;
      if (!written) done = fail(std::move(written).error());
    } else {
      if (!stored.stat(src)) continue;
      done = link_or_copy_file(stored, src, out, dest);
    }
    if (!done) {
      if (!is_missing(done.error())) return done;
      log_refused(out, dest, done.error());
      continue;
    }
    names.taken(dest);
  }
  return {};
}

}  // namespace tobrin::services::backup
