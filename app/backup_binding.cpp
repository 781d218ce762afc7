#include "app/backup_binding.h"

#include "core/guarded.h"
#include "device/backup/debug_log.h"
#include "services/content/app_names.h"
#include "services/device_backup/backup_from_device.h"
#include "services/backup/backup_service.h"
#include "services/device_backup/encryption.h"
#include "services/backup/record_listing.h"
#include "services/backup/record_prepare.h"
#include "services/device_backup/restore.h"

namespace tobrin::app {
namespace {

using J = const nlohmann::json&;
using core::ApiResult;
namespace bk = services::backup;
namespace dbk = services::device_backup;

Result<void> bind_device_backup(MethodTable& table) {
  TRY(table.bind("CancelActiveBackup", 0, [](J) -> Result<ApiResult> {
    return bk::BackupService::instance().CancelActiveBackup();
  }));
  TRY(table.bind("GetBackupEncryption", 0, [](J) -> Result<ApiResult> {
    return core::guarded("backup encryption", [] { return dbk::GetBackupEncryption(); });
  }));
  TRY(table.bind("BackupFromDevice", 2, [](J a) -> Result<ApiResult> {
    bool full = TRY(arg_bool(a, 0));
    auto selection = bk::selection_from_json(a.at(1));
    if (!selection) return fail("argument 2 is not a list of selection items", ErrorKind::kMalformed);
    return core::guarded("backup", [&] {
      return dbk::BackupFromDevice(bk::BackupService::instance(), full, std::move(*selection));
    });
  }));
  TRY(table.bind("SetBackupPassword", 2, [](J a) -> Result<ApiResult> {
    auto old_password = TRY(arg_string(a, 0));
    auto new_password = TRY(arg_string(a, 1));
    return core::guarded("backup password", [&] { return dbk::SetBackupPassword(old_password, new_password); });
  }));
  return table.bind("RestoreBackupRecord", 2, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    auto password = TRY(arg_string(a, 1));
    return core::guarded("restore", [&] {
      return dbk::RestoreBackupRecord(bk::BackupService::instance(), record, password);
    });
  });
}

Result<void> bind_record_listing(MethodTable& table) {
  TRY(table.bind("GetBackupRecords", 0, [](J) -> Result<ApiResult> {
    return core::guarded("backup records", [] { return bk::GetBackupRecords(); });
  }));
  TRY(table.bind("GetBackupRecordSelection", 1, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    return core::guarded("backup selection", [&] { return bk::GetBackupRecordSelection(record); });
  }));
  TRY(table.bind("GetBackupSpaceInfo", 0, [](J) -> Result<ApiResult> {
    return core::guarded("backup space", [] { return bk::GetBackupSpaceInfo(); });
  }));
  TRY(table.bind("ListPartialBackupItems", 0, [](J) -> Result<ApiResult> {
    return core::guarded("partial backup items", [] { return bk::ListPartialBackupItems(); });
  }));
  return table.bind("ListBackupApps", 1, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    return core::guarded("backup apps", [&] { return bk::ListBackupApps(bk::AppNameCache::instance(), record); });
  });
}

Result<void> bind_record_preparation(MethodTable& table) {
  TRY(table.bind("DecryptBackupRecord", 2, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    auto password = TRY(arg_string(a, 1));
    return core::guarded("unpack", [&] { return bk::DecryptBackupRecord(bk::BackupService::instance(), record, password); });
  }));
  TRY(table.bind("ExtractBackupApps", 3, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    auto tree = TRY(arg_string(a, 1));
    auto password = TRY(arg_string(a, 2));
    return core::guarded("extraction", [&] {
      return bk::ExtractBackupApps(bk::BackupService::instance(), record, tree, password);
    });
  }));
  return table.bind("PruneBackupToApps", 3, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    const auto& ids = a.at(1);
    if (!ids.is_array() && !ids.is_null()) return fail("argument 2 is not a list of ids", ErrorKind::kMalformed);
    std::vector<std::string> keep;
    for (const auto& id : ids.is_null() ? nlohmann::json::array() : ids) {
      if (!id.is_string()) return fail("argument 2 is not a list of ids", ErrorKind::kMalformed);
      keep.push_back(id.get<std::string>());
    }
    auto password = TRY(arg_string(a, 2));
    return core::guarded("prune", [&] {
      return bk::PruneBackupToApps(bk::BackupService::instance(), record, keep, password);
    });
  });
}

}  // namespace

Result<void> bind_backup_service(MethodTable& table) {
  device::backup::open_backup_debug_log();
  TRY(bind_device_backup(table));
  TRY(bind_record_listing(table));
  return bind_record_preparation(table);
}

}  // namespace tobrin::app
