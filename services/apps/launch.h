// Launching an app through instruments: running instances of the app are
// ended first (found through the installation proxy's record of the app;
// on iOS 26 and later the launch waits up to 1.5 s for them to go), then it
// is started; returns the new process identifier. Failures while ending the
// old instances are only logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/app_record.h"
#include "services/apps/instruments.h"

namespace tobrin::services::apps {

// A process belongs to the app: by name when it reports no path, else by
// its path inside the app's bundle path.
bool process_matches_executable(const RunningProcess& p, const device::services::AppRecord& app,
                                const std::string& exe);
// The major number of the device's ProductVersion.
std::optional<int> device_major_version(const device::Device* d);
void end_running_instances(const Context& ctx, device::Device& d, AppInstruments& ins, const std::string& bundle_id);

// Not started suspended (0); instances still running are ended by the device (1).
LaunchOptions build_launch_options();

Result<std::uint64_t> launch_app(const Context& ctx, device::Device& d, AppInstruments& ins,
                                 const std::string& bundle_id);

}  // namespace tobrin::services::apps
