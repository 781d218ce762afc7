// What a partial backup takes from the user's selection: the chosen
// system-data categories, the completed app list, the description list the
// device reads, the upload filter, the selection stored with the finished
// record, and the test whether the device is still attached.
//
// No helper fails the backup: lookups and listings that fail fall back
// (unchanged selection, "", the list so far, "attached").
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/app_record.h"
#include "device/services/installation_proxy.h"
#include "services/backup/records.h"

namespace tobrin::services::device_backup {

// Distinct known category keys of the "sysdata:" items, in selection order.
std::vector<std::string> collect_selected_categories(const std::vector<backup::BackupSelectionItem>& selection);

// The partial-backup description in `staging` (created with its parents): a
// binary list with the device's values, the selected bundle ids once each,
// and a GUID of the current Unix time in nanoseconds (upper-case hex).
Result<void> write_partial_backup_plist(const std::filesystem::path& staging,
                                        const std::vector<backup::BackupSelectionItem>& selection,
                                        const device::Device& device);

// The selection plus every installed app whose id extends a selected id
// with "." and more.
std::vector<backup::BackupSelectionItem> complete_selection(const std::vector<backup::BackupSelectionItem>& selection,
                                                            const std::vector<device::services::AppRecord>& apps);

// The container folder name (last path part, at least 10 characters) of an
// app's group container under `key`, else under the first id holding
// `fragment`; "" when there is none or the lookup fails.
std::string lookup_category_app_container(const Context& ctx, device::services::InstallationProxyClient& client,
                                          std::string_view bundle_id, std::string_view key,
                                          std::string_view fragment);
// The name a container path gives: trimmed, trailing "/" dropped, last part
// when it has at least 10 characters, else "".
std::string container_folder_name(std::string_view path);

struct UploadFilter {
  std::vector<std::string> entries;  // first-seen order, no repeats
  bool applies = false;
};
UploadFilter build_upload_filter(const std::vector<backup::BackupSelectionItem>& selection);

// The app items of the selection, then the other apps of the finished
// record's manifest whose domains belong to them; never category items.
std::vector<backup::BackupSelectionItem> finalize_record_selection(
    const std::filesystem::path& record, const std::vector<backup::BackupSelectionItem>& selection);

struct PresenceTiming {
  int listings = 3;
  std::chrono::milliseconds pause{500};
  std::chrono::milliseconds limit{3000};  // per listing
};
// False only when a successful listing lacks the device.
bool device_still_attached(const device::Device& device, const PresenceTiming& timing = {});

}  // namespace tobrin::services::device_backup
