// The rules of the crash-report copy service shared by the crash-log page
// and the power-log synchronisation: which entries are hidden, where a
// report's data lies (links inside the report folder, "-latest" names), and
// the copy of one report with a fresh connection after a failed transfer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/afc_client.h"
#include "services/devices/device_access.h"

namespace tobrin::services::tools {

// The entry is not to be read: a synchronisation marker, a link to an
// absolute path, or a device answer of "permission denied". Matched with
// Error::is() anywhere in a chain.
extern const ErrorId kErrReportSkipped;

// Fixed texts of the crash-report methods (the mapper knows the fragments).
inline constexpr std::string_view kErrCrashUsbRequired =
    "crashreport_usb_required: collecting crash reports needs a USB connection";
inline constexpr std::string_view kErrCrashRemoveAllSkipped =
    "crashreport_remove_all_skipped: every selected crash report was skipped";
inline constexpr std::string_view kErrCrashSaveAllSkipped =
    "crashreport_save_all_skipped: every selected crash report was skipped";
inline constexpr std::string_view kErrUnsupportedFileType = "unsupported file type for the report reader";
inline constexpr std::string_view kErrLatestUnresolved = "crash report: no log file matches the -latest name";
inline constexpr std::string_view kErrReportUnresolved = "crash report: the report cannot be resolved";

// The notices ReportFileView answers instead of a report.
inline constexpr std::string_view kNoticeMarker =
    "This entry is a synchronisation marker of the device; it holds no report.";
inline constexpr std::string_view kNoticeAccess = "The device does not allow this report to be read.";
inline constexpr std::string_view kNoticeSkipped = "This report was skipped: it cannot be copied from the device.";

// The extension of a report in the device's JSON form, which the viewer shows
// as classic crash-log text.
inline constexpr std::string_view kJsonReportExtension = ".ips";

// The extension of the last element ("/" and "\" separate); "" when none.
std::string report_extension(std::string_view path);
bool is_viewable_report(std::string_view path);

// currentDevice, then the device's crash-report copy share (afc_shares.h).
Result<std::unique_ptr<device::services::AfcClient>> open_crash_report_afc(const devices::DeviceAccess& access,
                                                                           const Context& ctx);

// The device path that holds the report's data: a relative link followed
// inside the folder, a "-latest" name resolved to the newest matching
// ".log" (greatest MTimeNs, the first listed on ties).
Result<std::string> resolve_crash_report_path(const Context& ctx, device::services::AfcClient& afc,
                                              std::string_view path);
// The first bytes of a report, enough for its first line: reading stops
// once a line feed arrived, at the end of the file or at `limit` bytes.
// Closed on every path.
Result<std::string> read_report_head(const Context& ctx, device::services::AfcClient& afc, std::string_view path,
                                     std::size_t limit);
// Copies one report to `local` (temporary file, then renamed). A failed
// transfer is never retried on its connection: the path is resolved and
// copied on a second one; after a failed resolution the first error is
// returned. kErrReportSkipped for markers, refusals and absolute links.
Result<void> pull_crash_report(const devices::DeviceAccess& access, const Context& ctx, std::string_view path,
                               const std::string& local);

}  // namespace tobrin::services::tools
