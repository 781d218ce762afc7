#include "services/backup/record_prepare.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <unordered_set>
#include <system_error>

#include "base/confined_dir.h"
#include "base/file_util.h"
#include "base/log.h"
#include "base/strings.h"
#include "core/ui_context.h"
#include "device/backup/backup_client.h"
#include "services/backup/app_extraction.h"
#include "services/backup/backup_errors.h"
#include "services/backup/backup_messages.h"
#include "services/backup/categories.h"
#include "services/backup/record_files.h"
#include "services/backup/record_lock.h"
#include "services/backup/records.h"
#include "services/backup/tree_copy.h"
#include "services/devices/registry.h"
#include "unback/common/backup_db.h"
#include "unback/format/domains.h"
#include "unback/format/file_ids.h"
#include "unback/format/keybag.h"
#include "unback/format/manifest_db.h"
#include "unback/format/record_decrypt.h"
#include "unback/format/record_plists.h"
#include "unback/format/record_words.h"

namespace tobrin::services::backup {

namespace fs = std::filesystem;
namespace m = messages;
namespace uf = unback::format;

namespace {

constexpr int kUnbackAttempts = 3;
constexpr auto kUnbackRetryPause = std::chrono::seconds(2);
constexpr std::size_t kPruneRateEvery = 500;
constexpr int kFlagsFile = 1;
constexpr std::string_view kPruneRows = "SELECT fileID, domain, relativePath, flags FROM Files";
constexpr std::string_view kPruneDelete = "DELETE FROM Files WHERE fileID = ?1";

fs::path tree_of(const fs::path& record) {
  fs::path tree = record;
  tree += uf::words::kUnbackSuffix;
  return tree;
}

core::ApiResult canceled_result() { return backup_error_result(Error(kErrBackupCanceled)); }

// A folder beside the record (its tree), made within the record's folder so
// that a link planted in its place is not followed out of it.
Result<void> make_beside_record(const fs::path& path) {
  const ConfinedDir holder = TRY(ConfinedDir::open(path.parent_path()));
  return holder.make_dirs(path.filename().string());
}

// The record lock, or the refusal to answer instead.
std::optional<core::ApiResult> lock_record(const fs::path& record, std::optional<RecordLock>& lock) {
  auto l = RecordLock::acquire(record);
  if (!l) {
    if (l.error().is(kErrRecordBusy)) return core::message_failure(m::kServiceBusy);
    return core::error_result(l.error());
  }
  lock.emplace(std::move(*l));
  return std::nullopt;
}

void emit_rate(double percent) { core::emit_event("backupRate", percent); }

// A record whose manifest list cannot be read or decoded is damaged; the
// log keeps the cause.
core::ApiResult unreadable_record(const Error& e) {
  log::warn("backup record: the manifest list cannot be read", {{"error", e.text()}});
  return core::message_failure(m::kRecordUnreadable);
}

// An unlock the keybag refused: a wrong password, or a keybag no password
// opens (a damaged record, not the user's typing).
core::ApiResult keybag_refusal(const Error& e) {
  if (e.is(uf::kErrKeyBagLocked)) return core::message_failure(m::kPasswordWrong);
  if (!e.is(uf::kErrKeyBagDamaged)) return unreadable_record(e);
  log::warn("backup record: the keybag cannot be unlocked", {{"error", e.text()}});
  return core::message_failure(m::kKeyBagDamaged);
}

// An unlock that ended with the user's cancel, or the keybag's refusal.
core::ApiResult unlock_refusal(const Error& e) {
  if (e.is_cancelled()) return canceled_result();
  return keybag_refusal(e);
}

// A failed extraction leaves no empty tree behind for the list to show as
// browsable. Only the record's own tree, only an empty folder.
void drop_empty_tree(const fs::path& record, const fs::path& tree) {
  if (tree != tree_of(record)) return;
  auto holder = ConfinedDir::open(tree.parent_path());
  if (!holder) return;
  const std::string name = tree.filename().string();
  auto st = holder->stat(name, Follow::kNo);
  if (!st || !S_ISDIR(st->st_mode)) return;
  (void)holder->remove(name);  // refused unless empty: a tree with anything in it stays
}

bool kept_by_category(const KeepIds& keep, std::string_view domain, std::string_view relative) {
  for (const auto& c : categories::kCategories) {
    if (!keep.categories.contains(c.key)) continue;
    for (const auto& area : c.areas) {
      if (area.domain != domain) continue;
      if (area.path.empty() || relative == area.path) return true;
      if (relative.size() > area.path.size() && relative.starts_with(area.path) && relative[area.path.size()] == '/')
        return true;
    }
  }
  return false;
}

}  // namespace

KeepIds split_keep_ids(const std::vector<std::string>& ids) {
  KeepIds out;
  for (const std::string& raw : ids) {
    std::string id(trim(raw));
    if (id.empty()) continue;
    uf::SystemDataId sys = uf::parse_system_data_id(id);
    if (!sys.is_system_data) {
      out.apps.insert(std::move(id));
      continue;
    }
    for (const auto& c : categories::kCategories)
      if (c.key == sys.category) out.categories.insert(sys.category);
  }
  return out;
}

bool backup_file_exists(const ConfinedDir& record, std::string_view file_id) {
  auto stored = uf::stored_file_path(file_id);
  return stored && record.stat(*stored).has_value();
}

core::ApiResult DecryptBackupRecord(const devices::DeviceAccess& access, BackupService& service,
                                    const std::string& record_path, const std::string& password) {
  if (record_path.empty()) return core::message_failure(m::kRecordPathEmpty);
  const fs::path record(record_path);
  BackupOperation op = service.begin_backup_operation();
  const Context& ctx = op.context();
  auto encrypted = uf::is_record_encrypted(record);
  if (!encrypted) return unreadable_record(encrypted.error());
  if (*encrypted && password.empty()) return core::message_failure(m::kPasswordRequired);
  std::optional<RecordLock> lock;
  if (auto refused = lock_record(record, lock)) return *refused;
  const fs::path tree = tree_of(record);

  if (read_record_type(record) == record_files::kTypePartial) {
    // The host decrypts a partial record: a password that opens nothing
    // gets no tree that would list the record as browsable.
    std::optional<UnlockedRecord> unlocked;
    if (*encrypted) {
      auto u = service.record_keys().unlock(ctx, record, password);
      if (!u) return unlock_refusal(u.error());
      unlocked.emplace(std::move(*u));
    }
    if (auto made = make_beside_record(tree); !made) return core::error_result(made.error());
    if (unlocked) service.record_keys().keep(std::move(*unlocked));  // for the extraction that follows
    return core::ok({{"UnbackPath", tree.string()}});
  }

  const std::string udid = split_record_path(record);
  auto staging = prepare_unback_work_dir(ctx, record, udid);
  if (!staging) {
    if (staging.error().is(kErrBackupCanceled)) return canceled_result();
    return core::error_result(staging.error());
  }
  // The staging folder never outlives the call; only an unpack that ended
  // well replaces an earlier tree.
  struct Staging {
    fs::path work;
    ~Staging() {
      if (!work.empty()) (void)remove_tree(work);  // best effort: nothing depends on what cannot go
    }
  } staged{*staging};
  auto work_dir = ConfinedDir::open(*staging);
  if (!work_dir) return core::error_result(work_dir.error());

  const std::string unpacked_dir = std::string(record_files::kUnpackedTreeFolder) + "/" + udid;
  Result<void> unpacked;
  for (int attempt = 1; attempt <= kUnbackAttempts; ++attempt) {
    if (attempt > 1 && !sleep_for(ctx, kUnbackRetryPause)) {
      unpacked = fail(Error(kErrBackupCanceled));
      break;
    }
    const bool last = attempt == kUnbackAttempts;
    auto dev = access.current_device(ctx);
    if (!dev) {
      // The device unpacks a full record: without one the user learns that, not only that none is selected.
      if (dev.error().text().find(devices::kErrNoDeviceSelected) != std::string::npos) {
        log::warn("backup unpack: no device to unpack the record", {{"error", dev.error().text()}});
        return core::message_failure(m::kViewNeedsDevice);
      }
      if (!is_device_disconnect_error(&dev.error())) return backup_error_result(dev.error());
      unpacked = fail(std::move(dev).error());
      if (last) break;
      continue;
    }
    auto opened = device::backup::BackupClient::open(ctx, *dev, *staging);
    if (!opened) {
      if (!is_device_disconnect_error(&opened.error())) return backup_error_result(opened.error());
      unpacked = fail(std::move(opened).error());
      if (last) break;
      continue;
    }
    ClientPtr client(std::move(*opened));
    if (!op.attach(client)) {
      unpacked = fail(Error(kErrBackupCanceled));
      break;
    }
    unpacked = client->unback(password, "", nullptr);
    op.detach();
    if (unpacked || !is_device_disconnect_error(&unpacked.error())) break;
    // A hang-up after a whole tree, between messages: nothing to do again.
    if (unpacked.error().is_end_of_stream() && work_dir->is_dir(unpacked_dir)) break;
    // No part of a failed try stays; what cannot go is written over by the next.
    (void)work_dir->remove_all(record_files::kUnpackedTreeFolder);
  }

  // A cancelled unpack never takes the place of an earlier tree.
  const bool cancelled = (!unpacked && unpacked.error().is(kErrBackupCanceled)) || ctx.cancelled();
  const bool finished_at_end = !unpacked && unpacked.error().is_end_of_stream();
  fs::path published;
  if (!cancelled && (unpacked || finished_at_end)) {
    published = publish_unback_tree(*staging, record, udid);
    staged.work.clear();
  }
  if (cancelled) return canceled_result();
  if (!unpacked && !(finished_at_end && !published.empty())) return backup_error_result(unpacked.error());
  if (published.empty()) return core::message_failure(m::kUnbackTreeMissing);
  return core::ok({{"UnbackPath", published.string()}});
}

core::ApiResult ExtractBackupApps(BackupService& service, const std::string& record_path, const std::string& tree_path,
                                  const std::string& password) {
  if (record_path.empty() || tree_path.empty()) return core::message_failure(m::kRecordPathEmpty);
  const fs::path record(record_path);
  const fs::path tree(tree_path);
  auto encrypted = uf::is_record_encrypted(record);
  if (!encrypted) return unreadable_record(encrypted.error());
  // The last call of a preparation: what it unlocked, or was handed, goes with it.
  std::optional<UnlockedRecord> unlocked;
  if (*encrypted) {
    auto u = service.record_keys().unlock(Context::background(), record, password);
    if (!u) return unlock_refusal(u.error());
    unlocked.emplace(std::move(*u));
  }
  UnlockedRecord* keys = unlocked ? &*unlocked : nullptr;
  BackupOperation op = service.begin_backup_operation();
  const Context& ctx = op.context();
  std::optional<RecordLock> lock;
  if (auto refused = lock_record(record, lock)) return *refused;

  const auto failed = [&](const Error& e) {
    drop_empty_tree(record, tree);
    if (e.is(kErrBackupCanceled)) return canceled_result();
    log::error("backup extraction: app data", {{"error", e.text()}});
    if (is_disk_full_error(&e)) return backup_error_result(e);
    if (e.is(uf::kErrManifestUnreadable)) return core::message_failure(m::kManifestUnreadable);
    return core::message_failure(m::kExtractFailed);
  };
  DamagedFiles damaged;
  auto apps = extract_app_containers(ctx, record, tree, keys, emit_rate, damaged);
  if (!apps) return failed(apps.error());
  auto files = extract_category_files(ctx, record, tree, keys, damaged);
  if (!files) {
    if (files.error().is(kErrBackupCanceled)) return canceled_result();
    log::error("backup extraction: category files", {{"error", files.error().text()}});
  }
  // The decrypted files were left to the write-back; one flush makes the whole tree durable.
  if (unlocked)
    if (auto flushed = sync_file_system(tree); !flushed) return failed(flushed.error());
  if (!damaged.empty())
    log::warn("backup extraction: damaged files of the record were left out",
              {{"record", record.string()}, {"count", std::to_string(damaged.size())}});
  return core::ok({{"UnbackPath", tree.string()}, {"DamagedFiles", damaged.size()}});
}

core::ApiResult PruneBackupToApps(BackupService& service, const std::string& record_path,
                                  const std::vector<std::string>& keep_ids, const std::string& password) {
  if (record_path.empty()) return core::message_failure(m::kRecordPathEmpty);
  const fs::path record(record_path);
  BackupOperation op = service.begin_backup_operation();
  const Context& ctx = op.context();
  const KeepIds keep = split_keep_ids(keep_ids);
  if (keep.apps.empty() && keep.categories.empty()) return core::message_failure(m::kPartialEmpty);
  auto encrypted = uf::is_record_encrypted(record);
  if (!encrypted) return unreadable_record(encrypted.error());
  std::optional<RecordLock> lock;
  if (auto refused = lock_record(record, lock)) return *refused;
  auto record_dir = ConfinedDir::open(record);
  if (!record_dir) return core::error_result(record_dir.error());

  std::optional<UnlockedRecord> unlocked;
  std::optional<sqlite::Database> db;
  if (*encrypted) {
    if (password.empty()) return core::message_failure(m::kPasswordRequired);
    auto u = service.record_keys().unlock(ctx, record, password);
    if (!u) return unlock_refusal(u.error());
    unlocked.emplace(std::move(*u));
    auto copy = unlocked->manifest();
    if (!copy) return core::error_result(copy.error());
    auto opened = uf::reading_manifest(unback::common::open_backup_sqlite(copy->string()));
    if (!opened) return core::error_result(opened.error());
    db.emplace(std::move(*opened));
  } else {
    // The one write into a record: its own manifest, in one transaction.
    auto opened = uf::reading_manifest(uf::open_manifest_db(record, sqlite::OpenMode::kReadWrite));
    if (!opened) return core::error_result(opened.error());
    db.emplace(std::move(*opened));
  }
  // A trigger of the record's own manifest runs inside the delete: cancelling stops it too.
  db->watch(ctx);

  std::vector<std::string> drop;
  std::unordered_set<std::string> kept_ids;
  {
    auto rows = uf::reading_manifest(db->prepare(kPruneRows));
    if (!rows) return core::error_result(rows.error());
    for (;;) {
      if (ctx.cancelled()) return canceled_result();
      auto more = uf::reading_manifest(rows->step());
      if (!more) return core::error_result(more.error());
      if (!*more) break;
      std::string file_id = rows->column_text(0);
      const std::string domain = rows->column_text(1);
      const std::string relative = rows->column_text(2);
      bool kept = (uf::is_app_domain(domain) && uf::domain_of_kept_apps(domain, keep.apps)) ||
                  kept_by_category(keep, domain, relative);
      if (kept && rows->column_int64(3) == kFlagsFile) kept = backup_file_exists(*record_dir, file_id);
      if (kept) kept_ids.insert(file_id);
      else drop.push_back(std::move(file_id));
    }
  }
  // A file id that a kept row names too stays, file and rows: the deletes go by id.
  std::erase_if(drop, [&](const std::string& id) { return kept_ids.contains(id); });

  const std::size_t n = drop.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (ctx.cancelled()) return canceled_result();
    if (auto stored = uf::stored_file_of_row(drop[i]))
      (void)record_dir->remove(*stored);  // what cannot go stays: the row goes all the same
    if (i % kPruneRateEvery == 0) emit_rate(100.0 * static_cast<double>(i) / static_cast<double>(n));
  }
  if (*encrypted) {
    if (n > 0) emit_rate(100);
    db.reset();
    service.record_keys().keep(std::move(*unlocked));  // for the unpack and extraction that follow
    return core::ok();
  }

  if (auto begun = db->exec("BEGIN"); !begun) return core::error_result(begun.error());
  auto rollback = [&] { (void)db->exec("ROLLBACK"); };  // the failure reported is the one before it
  {
    auto del = db->prepare(kPruneDelete);
    if (!del) {
      rollback();
      return core::error_result(del.error());
    }
    for (const std::string& id : drop) {
      if (ctx.cancelled()) {
        rollback();
        return canceled_result();
      }
      Result<void> done = del->bind(1, id);
      if (done) {
        auto stepped = del->step();
        done = stepped ? del->reset() : Result<void>(fail(std::move(stepped).error()));
      }
      if (!done) {
        rollback();
        return core::error_result(done.error());
      }
    }
  }
  if (auto committed = db->exec("COMMIT"); !committed) {
    rollback();
    return core::error_result(committed.error());
  }
  (void)db->exec("VACUUM");  // compaction only; the rows are already gone
  if (n > 0) emit_rate(100);
  return core::ok();
}

}  // namespace tobrin::services::backup
