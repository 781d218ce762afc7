// The device's AFC shares with every exchange bounded (exchange_bound_stream.h),
// and the crash-report copy share with the entries no listing of it shows.
#pragma once

#include <memory>
#include <string_view>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "device/services/afc_client.h"

namespace tobrin::services::devices {

// An AFC client on `service` of `device` whose every exchange is bounded by
// `exchange_limit` (services open it through DeviceAccess, which knows theirs).
Result<std::unique_ptr<device::services::AfcClient>> open_bounded_afc(const Context& ctx,
                                                                      const device::Device* device,
                                                                      std::string_view service,
                                                                      Clock::duration exchange_limit);

// A path whose last element (trimmed, "\" as "/", lower-cased) ends in ".synced".
bool is_synced_marker(std::string_view path);
// Markers, and links whose (trimmed, "\" as "/") target begins with "/".
bool skip_crash_list_entry(const device::services::AfcFileInfo& entry);

}  // namespace tobrin::services::devices
