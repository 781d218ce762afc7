// Filling a record's extracted tree with what the content readers browse:
// one folder per app under "Apps" (from the unpacked containers, from the
// manifest's app domains, or decrypted from an encrypted record) and the
// files of the record's system-data categories at their device paths.
//
// Every destination is one sanitized bundle-id component and a sanitized
// relative path, written beneath the tree's ConfinedDir: a link in the tree
// that leaves it is never written, swept or read through (the row is
// skipped and logged), and the stored files are read beneath the record's.
// Rows whose host names meet each keep a file (ExtractedNames). A
// destination name is only ever replaced whole (a temporary renamed over
// it). Blocking; cancellation between rows and containers ends with
// kErrBackupCanceled.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/confined_dir.h"
#include "base/context.h"
#include "base/result.h"
#include "services/backup/record_keys.h"
#include "services/backup/tree_copy.h"
#include "sqlite/sqlite.h"

namespace tobrin::services::backup {

using PercentFunc = std::function<void(double)>;

// The stored files an extraction left out because the record holds them
// damaged (decrypt_stored_file's kDamaged), by file id; each is logged with
// its row and what is wrong when first met.
using DamagedFiles = std::set<std::string, std::less<>>;

// The decrypted files of an encrypted record's app domains under
// tree/Apps/<bundle id>/, with the keys and the decrypted manifest of
// `unlocked` (the copy is made on first need and kept there for the next
// step). Fails on manifest, database or write errors (a manifest that cannot
// be read is kErrManifestUnreadable) and on cancellation; single unreadable
// rows are skipped, damaged files are added to `damaged` and the rest is
// still extracted. The files are decrypted a few at a time on threads of
// their own, and left to the system's write-back: the caller flushes the
// tree once when it is complete.
Result<void> extract_encrypted_app_files(const Context& ctx, const std::filesystem::path& record,
                                         const std::filesystem::path& tree, UnlockedRecord& unlocked,
                                         const PercentFunc& progress, DamagedFiles& damaged);
// The same after unlocking with `password`: fails on a wrong password or a
// damaged keybag before the database is touched.
Result<void> extract_encrypted_app_files(const Context& ctx, const std::filesystem::path& record,
                                         const std::filesystem::path& tree, std::string_view password,
                                         const PercentFunc& progress, DamagedFiles& damaged);

// The files of one app's domains in a plain record's manifest (its own, and
// the group and extension domains of its id or of an id continuing it after
// a dot), linked or copied into `dest` below `tree` under the names `names`
// hands out. Rows whose file id is not a stored name, and stored files that
// are missing or lie behind a link leaving the record, are skipped.
Result<void> copy_app_domain_files(const Context& ctx, sqlite::Database& db, const ConfinedDir& record,
                                   std::string_view bundle_id, const ConfinedDir& tree, std::string_view dest,
                                   ExtractedNames& names);

// tree/Apps/<owner>/ from the unpacked data and group containers; without
// container folders, from the manifest's app domains; an encrypted record
// decrypts its app files instead, with `unlocked` (null: refused as
// kErrKeyBagLocked).
Result<void> extract_app_containers(const Context& ctx, const std::filesystem::path& record,
                                    const std::filesystem::path& tree, UnlockedRecord* unlocked,
                                    const PercentFunc& progress, DamagedFiles& damaged);
// The same, an encrypted record unlocked with `password` first.
Result<void> extract_app_containers(const Context& ctx, const std::filesystem::path& record,
                                    const std::filesystem::path& tree, std::string_view password,
                                    const PercentFunc& progress, DamagedFiles& damaged);

// The files of the record's categories at their device paths in the tree;
// those of an encrypted record decrypted with `unlocked`, where null is
// nothing to do (logged).
Result<void> extract_category_files(const Context& ctx, const std::filesystem::path& record,
                                    const std::filesystem::path& tree, UnlockedRecord* unlocked,
                                    DamagedFiles& damaged);
// The same, an encrypted record unlocked with `password` first when a
// category is kept; a wrong password is nothing to do (logged).
Result<void> extract_category_files(const Context& ctx, const std::filesystem::path& record,
                                    const std::filesystem::path& tree, std::string_view password,
                                    DamagedFiles& damaged);

// Where a manifest row goes in the tree ("/"-separated, relative), or none.
std::optional<std::string> map_backup_path(std::string_view domain, std::string_view relative_path);

}  // namespace tobrin::services::backup
