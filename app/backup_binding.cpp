#include "app/backup_binding.h"

#include <memory>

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
// The one backup operation slot of the program, shared by every bound method.
using Backups = std::shared_ptr<bk::BackupService>;
using Access = services::devices::DeviceAccessPtr;

Result<void> bind_device_backup(MethodTable& table, const Backups& backups, const Access& access) {
  TRY(table.bind("CancelActiveBackup", 0, [backups](J) -> Result<ApiResult> {
    return backups->CancelActiveBackup();
  }));
  TRY(table.bind("GetBackupEncryption", 0, [access](J) -> Result<ApiResult> {
    return core::guarded("backup encryption", [&] { return dbk::GetBackupEncryption(*access); });
  }));
  TRY(table.bind("BackupFromDevice", 2, [backups, access](J a) -> Result<ApiResult> {
    bool full = TRY(arg_bool(a, 0));
    auto selection = bk::selection_from_json(a.at(1));
    if (!selection) return fail("argument 2 is not a list of selection items", ErrorKind::kMalformed);
    return core::guarded("backup",
                         [&] { return dbk::BackupFromDevice(*access, *backups, full, std::move(*selection)); });
  }));
  TRY(table.bind("SetBackupPassword", 2, [access](J a) -> Result<ApiResult> {
    auto old_password = TRY(arg_string(a, 0));
    auto new_password = TRY(arg_string(a, 1));
    return core::guarded("backup password",
                         [&] { return dbk::SetBackupPassword(*access, old_password, new_password); });
  }));
  return table.bind("RestoreBackupRecord", 2, [backups, access](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    auto password = TRY(arg_string(a, 1));
    return core::guarded("restore", [&] { return dbk::RestoreBackupRecord(*access, *backups, record, password); });
  });
}

Result<void> bind_record_listing(MethodTable& table, const Access& access) {
  auto names = std::make_shared<bk::AppNameCache>(access);
  TRY(table.bind("GetBackupRecords", 0, [access](J) -> Result<ApiResult> {
    return core::guarded("backup records", [&] { return bk::GetBackupRecords(*access); });
  }));
  TRY(table.bind("GetBackupRecordSelection", 1, [](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    return core::guarded("backup selection", [&] { return bk::GetBackupRecordSelection(record); });
  }));
  TRY(table.bind("GetBackupSpaceInfo", 0, [access](J) -> Result<ApiResult> {
    return core::guarded("backup space", [&] { return bk::GetBackupSpaceInfo(*access); });
  }));
  TRY(table.bind("ListPartialBackupItems", 0, [access](J) -> Result<ApiResult> {
    return core::guarded("partial backup items", [&] { return bk::ListPartialBackupItems(*access); });
  }));
  return table.bind("ListBackupApps", 1, [names](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    return core::guarded("backup apps", [&] { return bk::ListBackupApps(*names, record); });
  });
}

Result<void> bind_record_preparation(MethodTable& table, const Backups& backups, const Access& access) {
  TRY(table.bind("DecryptBackupRecord", 2, [backups, access](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    auto password = TRY(arg_string(a, 1));
    return core::guarded("unpack", [&] { return bk::DecryptBackupRecord(*access, *backups, record, password); });
  }));
  TRY(table.bind("ExtractBackupApps", 3, [backups](J a) -> Result<ApiResult> {
    auto record = TRY(arg_string(a, 0));
    auto tree = TRY(arg_string(a, 1));
    auto password = TRY(arg_string(a, 2));
    return core::guarded("extraction", [&] {
      return bk::ExtractBackupApps(*backups, record, tree, password);
    });
  }));
  return table.bind("PruneBackupToApps", 3, [backups](J a) -> Result<ApiResult> {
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
      return bk::PruneBackupToApps(*backups, record, keep, password);
    });
  });
}

}  // namespace

Result<void> bind_backup_service(MethodTable& table, services::devices::DeviceAccessPtr access) {
  device::backup::open_backup_debug_log();
  auto backups = std::make_shared<bk::BackupService>();
  TRY(bind_device_backup(table, backups, access));
  TRY(bind_record_listing(table, access));
  return bind_record_preparation(table, backups, access);
}

}  // namespace tobrin::app
