// RestoreBackupRecord: writes a full record back onto the
// selected device. A fixed sequence of checks on the record and the device
// refuses a wrong or incomplete record before anything is sent (those on
// the record alone before the operation begins, so a refused record never
// cancels a running backup); then the device restores from a staging copy
// of the record (hard links, never a write into the record itself).
#pragma once

#include <string>

#include "core/api_result.h"
#include "services/backup/backup_service.h"
#include "services/devices/device_access.h"

namespace tobrin::services::device_backup {

core::ApiResult RestoreBackupRecord(const devices::DeviceAccess& access, backup::BackupService& service,
                                    const std::string& record_path, const std::string& password);

}  // namespace tobrin::services::device_backup
