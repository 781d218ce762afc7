// Making a stored record browsable: the device's unpack into the record's
// extracted tree (DecryptBackupRecord), the app and category
// extraction into that tree (ExtractBackupApps) and the cut of a
// partial record down to what the user chose (PruneBackupToApps). Each
// is one backup operation and holds the record's lock while it works.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/confined_dir.h"
#include "core/api_result.h"
#include "services/backup/backup_service.h"
#include "services/devices/device_access.h"

namespace tobrin::services::backup {

struct KeepIds {
  std::set<std::string, std::less<>> apps;
  std::set<std::string, std::less<>> categories;  // keys the category table knows
};
// Trimmed, empty ids skipped; "sysdata:" ids give their category key when
// the category table knows it (unknown keys are dropped).
KeepIds split_keep_ids(const std::vector<std::string>& ids);

// Whether the record holds the stored file of `file_id`, reached beneath it
// (an id that is not a file id: no).
bool backup_file_exists(const ConfinedDir& record, std::string_view file_id);

// Success Data {"UnbackPath": tree}.
core::ApiResult DecryptBackupRecord(const devices::DeviceAccess& access, BackupService& service,
                                    const std::string& record_path, const std::string& password);
// Success Data {"UnbackPath": tree, "DamagedFiles": how many stored files
// the record holds damaged and the extraction left out (each in the log)}.
// A record whose manifest list, keybag or manifest database cannot be read
// is refused as damaged; a failure leaves no empty tree behind.
core::ApiResult ExtractBackupApps(BackupService& service, const std::string& record_path, const std::string& tree_path,
                                  const std::string& password);
core::ApiResult PruneBackupToApps(BackupService& service, const std::string& record_path,
                                  const std::vector<std::string>& keep_ids, const std::string& password);

}  // namespace tobrin::services::backup
