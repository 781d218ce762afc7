// Launching an app through instruments: running instances of the app are
// ended first, then it is started; returns the new process identifier.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "device/manager.h"
#include "services/apps/instruments.h"

namespace tobrin::services::apps {

Result<std::uint64_t> launch_app(const Context& ctx, device::Device& d, AppInstruments& ins,
                                 const std::string& bundle_id);

}  // namespace tobrin::services::apps
