// The command session a backup keeps with the device while it waits for the
// backup to start: every "Marco" of the device is answered with one "Polo".
// The session reports once whether it could not be set up (1) or broke after
// it was set up (0); nothing when its context ended.
//
// Runs on the caller's thread until ctx ends or the session fails; a watcher
// closes the connection when ctx ends, which unblocks a pending read.
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "device/manager.h"

namespace tobrin::services::device_backup {

inline constexpr int kSessionNotEstablished = 1;
inline constexpr int kSessionLost = 0;

struct HeartbeatTiming {
  int attempts = 3;
  std::chrono::milliseconds retry_wait{2000};
  std::chrono::milliseconds read_limit{90000};  // silence longer than this breaks the session
  std::chrono::milliseconds write_limit{10000};
};

// `report` is called at most once, from the session's thread.
void backup_command_session(const Context& ctx, const device::Device& device, const std::function<void(int)>& report,
                            const HeartbeatTiming& timing = {});

}  // namespace tobrin::services::device_backup
