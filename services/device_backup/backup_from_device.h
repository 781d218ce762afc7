// BackupFromDevice: a new record of the selected device, full
// or limited to chosen apps and data categories. The device's backup runs
// in a background task while the caller's thread watches its start (time
// limits, the command session); on success the received tree becomes the
// record folder with this program's files beside it. Every progress report
// is emitted as "backupRate".
//
// One of the slot's operations: starting it supersedes the running one and
// CancelActiveBackup stops it. A run that does not succeed leaves neither
// its work folder nor its record folder behind.
#pragma once

#include <chrono>
#include <optional>
#include <vector>

#include "core/api_result.h"
#include "device/backup/sync_lock.h"
#include "services/backup/backup_service.h"
#include "services/device_backup/heartbeat.h"
#include "services/backup/records.h"
#include "services/devices/device_access.h"
#include "services/device_backup/selection.h"

namespace tobrin::services::device_backup {

struct BackupRunTiming {
  std::chrono::milliseconds start_limit{std::chrono::minutes(20)};  // until the first progress
  std::chrono::milliseconds session_grace{std::chrono::seconds(60)};
  std::chrono::milliseconds lookup_limit{std::chrono::seconds(20)};
  HeartbeatTiming heartbeat;
  PresenceTiming presence;
  std::optional<device::backup::SyncLockOptions> sync_lock;
};
void set_backup_run_timing_ForTesting(std::optional<BackupRunTiming> t);

// `full_backup` goes to the device unchanged; an empty selection is a full
// backup. Data on success: {"RecordPath": the record folder}.
core::ApiResult BackupFromDevice(const devices::DeviceAccess& access, backup::BackupService& service, bool full_backup,
                                 std::vector<backup::BackupSelectionItem> selection);

}  // namespace tobrin::services::device_backup
