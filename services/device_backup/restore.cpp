/*
 * Checks run from cheap to costly: the record's own files, then the connected device, then the
 * record lock, the staging directory and the client. The first failure returns its own ApiResult,
 * so later steps rely on what earlier ones proved. The locals unwind in reverse order: client
 * handle, staging tree, record lock, operation. The client is given the staging path, never the
 * record path.
 */
#include "services/device_backup/restore.h"

#include <sys/stat.h>

#include "base/file_util.h"
#include "base/strings.h"
#include "i18n/catalogue.h"
#include "i18n/message_format.h"
#include "core/ui_context.h"
#include "device/backup/backup_words.h"
#include "services/backup/backup_errors.h"
#include "services/backup/backup_messages.h"
#include "services/device_backup/encryption.h"
#include "services/backup/record_files.h"
#include "services/backup/record_lock.h"
#include "services/backup/records.h"
#include "services/backup/tree_copy.h"
#include "services/devices/registry.h"
#include "unback/format/record_plists.h"

namespace tobrin::services::device_backup {

// Records, their files and the operation slot are the record layer's.
using namespace backup;

namespace fs = std::filesystem;
namespace m = messages;
namespace uf = unback::format;

namespace {

// Localizes the text, then fills its places in order: the record's value first, the device's
// second.
core::ApiResult refused_with(std::string_view key, std::string_view record_value, std::string_view device_value) {
  return refused_result(
      i18n::format_message(i18n::localize(key), {std::string(record_value), std::string(device_value)}));
}

// Nothing is left of the staging copy on any way out.
struct StagingCopy {
  fs::path path;
  ~StagingCopy() {
    // Staged files are hard links, so removing them drops names only and the record keeps its
    // data.
    if (!path.empty()) (void)remove_tree(path);  // best effort: nothing depends on what cannot go
  }
};

}  // namespace

core::ApiResult RestoreBackupRecord(const devices::DeviceAccess& access, BackupService& service,
                                    const std::string& record_path, const std::string& password) {
  if (record_path.empty()) return core::message_failure(m::kRestorePathEmpty);
  const fs::path record(record_path);
  struct stat st {};
  // A stat that fails for whatever reason counts as an incomplete record.
  if (::stat(uf::manifest_db_path(record).c_str(), &st) != 0) return core::message_failure(m::kRestoreIncomplete);
  auto state = uf::read_record_status_string(record);
  if (!state) return core::message_failure(m::kRestoreStatusUnreadable);
  // Case and outer spaces are ignored; an empty state is refused too.
  if (!iequals(trim(*state), device::backup::words::status::kSnapshotStateFinished))
    return core::message_failure(m::kRestoreSnapshotNotFinished);
  std::string type = read_record_type(record);
  if (type == record_files::kTypePartial) return core::message_failure(m::kRestorePartial);
  if (type != record_files::kTypeFull) return core::message_failure(m::kRestoreTypeUnknown);
  // An unreadable manifest ends the restore here instead of passing for an unencrypted record.
  auto encrypted = uf::is_record_encrypted(record);
  if (!encrypted) return core::error_result(encrypted.error());
  if (*encrypted && password.empty()) return core::message_failure(m::kPasswordRequired);

  BackupOperation op = service.begin_backup_operation();
  const Context& ctx = op.context();
  auto dev = access.current_device(ctx);
  if (!dev) return backup_error_result(dev.error());
  const device::Device& device = **dev;

  // The udid is the name of the folder that holds the record; an empty one skips the check.
  std::string record_udid(trim(split_record_path(record)));
  if (!record_udid.empty() && !iequals(record_udid, device.udid))
    return refused_with(m::kRestoreSerialMismatch, record_udid, device.udid);
  std::string record_type = uf::read_record_product_type(record);
  std::string device_type(trim(device.properties.product_type));
  if (!record_type.empty() && !device_type.empty() && record_type != device_type)
    return refused_with(m::kRestoreProductTypeMismatch, record_type, device_type);
  // Only a flag that was read and is on refuses; an unreadable one passes.
  if (FlagRead find_my = read_restore_block_flag(access, ctx, device); find_my.known && find_my.value)
    return core::message_failure(m::kRestoreFindMyOn);
  std::string record_version = uf::read_record_version(record);
  std::string device_version(trim(device.properties.product_version));
  // Any difference refuses, newer or older, such as 17.0 against 16.5; an unknown version on
  // either side passes.
  if (!record_version.empty() && !device_version.empty() && record_version != device_version) {
    std::string text = i18n::localize(m::kRestoreVersionMismatch);
    // A localized text without a %s has no place for the versions, so the fallback format adds
    // them after it.
    if (text.find("%s") != std::string::npos) return refused_with(m::kRestoreVersionMismatch, record_version, device_version);
    return refused_result(i18n::format_message(m::kRestoreVersionFallback, {text, record_version, device_version}));
  }

  // A superseded operation on this record finishes its clean-ups first.
  auto lock = RecordLock::acquire(record);
  if (!lock) {
    if (lock.error().is(kErrRecordBusy)) return core::message_failure(m::kServiceBusy);
    return core::error_result(lock.error());
  }
  // Needs the lock first: the staging directory is named after the record, so two restores of it
  // would share one path.
  auto staging = prepare_unback_work_dir(ctx, record, device.udid);
  if (!staging) {
    if (staging.error().is(kErrBackupCanceled)) return backup_error_result(Error(kErrBackupCanceled));
    return core::error_result(staging.error());
  }
  // Declared after the lock, so the tree is gone before the next restore can take the record.
  StagingCopy staged{*staging};

  auto opened = device::backup::BackupClient::open(ctx, *dev, *staging);
  if (!opened) return backup_error_result(opened.error());
  ClientPtr client(std::move(*opened));
  // An operation cancelled while the client was opening stops here, before anything is restored.
  if (!op.attach(client)) return backup_error_result(Error(kErrBackupCanceled));
  Result<void> restored = client->restore(true, true, false, false, false, password,
                                          [](double percent) { core::emit_event("backupRate", percent); });
  service.end_backup_operation(op.id());
  if (restored) return core::ok();
  // Tested before the connection drop, so a cancelled restore is reported as cancelled whatever
  // error the client returned.
  if (ctx.cancelled()) return backup_error_result(Error(kErrBackupCanceled));
  if (is_connection_drop_error(&restored.error())) {
    core::ApiResult r = core::message_failure(m::kRestoreInterrupted);
    // Data keeps the localized message while Error carries the raw text.
    r.Error = restored.error().text();
    return r;
  }
  return backup_error_result(restored.error());
}

}  // namespace tobrin::services::device_backup
