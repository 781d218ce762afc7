// The device's processes and its installed apps together. Launching an app
// through instruments: running instances of the app are ended first (found
// through the installation proxy's record of the app; on iOS 26 and later
// the launch checks ten times, 150 ms apart, for them to go), then it is
// started; returns the new process identifier. Failures while ending the old
// instances are only logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/app_record.h"
#include "services/devices/device_access.h"
#include "services/devices/instruments.h"

namespace tobrin::services::devices {

// A process belongs to the app: by name when it reports no path, else by
// its path inside the app's bundle path.
bool process_matches_executable(const RunningProcess& p, const device::services::AppRecord& app,
                                const std::string& exe);
// The major number of the device's ProductVersion.
std::optional<int> device_major_version(const device::Device* d);
// The installation proxy is opened over lockdown: a Device the instruments
// left a tunnel is replaced by a fresh Device of the selection. Null when
// the given Device is to be used (no tunnel, or no fresh one to be had).
device::DevicePtr fresh_device_if_tunnelled(const DeviceAccess& access, const Context& ctx, const device::Device& d);

inline constexpr int kGoneChecks = 10;
inline constexpr auto kGonePeriod = std::chrono::milliseconds(150);
// Checks up to kGoneChecks times, kGonePeriod apart and under `ctx`, that no
// instance of the app runs; a warning when some outlive every check.
void wait_process_gone(const Context& ctx, Instruments& ins, const device::services::AppRecord& app,
                       const std::string& exe);

void end_running_instances(const DeviceAccess& access, const Context& ctx, device::Device& d, Instruments& ins,
                           const std::string& bundle_id);

// Not started suspended (0); instances still running are ended by the device (1).
LaunchOptions build_launch_options();

Result<std::uint64_t> launch_app(const DeviceAccess& access, const Context& ctx, device::Device& d, Instruments& ins,
                                 const std::string& bundle_id);

// One ProcessDetail row (JSON) per process, in order: the process joined
// with its installed app. When the installed apps cannot be read, the
// processes as they are (the failure is logged).
nlohmann::json match_processes_to_apps(const DeviceAccess& access, const Context& ctx, device::Device& d,
                                       const std::vector<RunningProcess>& procs);

}  // namespace tobrin::services::devices
