// The device sync of the power-log store: the device's archives are moved into
// its crash-report copy share by the mover, listed, downloaded, unpacked,
// checked and installed one per date; the folder is then swept, pruned and
// catalogued. USB only. One sync of a device folder runs at a time.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "core/api_result.h"
#include "device/services/afc_client.h"
#include "services/devices/device_access.h"
#include "services/powerlog/file_store.h"

namespace tobrin::services::powerlog {

// Fixed error texts (the mapper knows their fragments).
inline constexpr std::string_view kErrSyncUsbRequired =
    "powerlog_usb_required: Refreshing data analysis data is only supported over USB.";
inline constexpr std::string_view kErrSyncNoData = "powerlog_no_plsql_data: the device folder holds no usable database";
inline constexpr std::string_view kErrSyncDeviceChanged =
    "device selection was superseded: the selected device changed during the power-log sync";
inline constexpr std::string_view kErrSyncNoResult = "powerlog sync: the sync ended without a result";

// An archive read whole may not exceed this; a larger one is skipped.
inline constexpr std::int64_t kArchiveSizeCap = std::int64_t{1} << 30;

// The waits of a sync; tests and benchmarks shorten them.
struct SyncTiming {
  std::chrono::milliseconds settle{5000};
  std::chrono::milliseconds mover_limit{30000};
  PruneOptions prune;
};
void set_sync_timing_ForTesting(std::optional<SyncTiming> timing);

// The archives of one date found in the share.
struct ArchiveGroup {
  std::vector<std::string> plain;  // untimed, in listing order
  std::string newest_path;         // the timed archive with the greatest time field
  std::string newest_time;
};
// The date of an archive's device path; nullopt when the name is no archive name.
std::optional<std::string> archive_date(std::string_view device_path);
std::map<std::string, ArchiveGroup> group_archives(const std::vector<std::string>& device_paths);

// The share's paths under `dir` whose last element matches `pattern`, depth
// first in the order listed; refused and vanished entries are skipped.
Result<std::vector<std::string>> list_powerlog_archives(const Context& ctx, device::services::AfcClient& afc,
                                                        const std::string& dir, std::string_view pattern);

// True when the error is, or wraps, an end of stream (clean or inside a unit).
bool is_end_of_stream_error(const Error& e);

// One sync of the device `udid` (the selected one): no flight, no check.
core::ApiResult sync_powerlogs_for_device(const devices::DeviceAccess& access, const std::string& udid);
// The sync, then the check that the folder holds a usable database; clears
// the installed-app name cache first.
core::ApiResult sync_powerlogs_and_check(const devices::DeviceAccess& access, const std::string& udid);
// One run per device: callers arriving during a run get its envelope (the
// run goes through the first caller's access).
core::ApiResult sync_powerlogs_single_flight(const devices::DeviceAccess& access, const std::string& udid);

}  // namespace tobrin::services::powerlog
