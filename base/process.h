// Facts about processes of this machine, by process id: whether one exists
// and when it started. The owner markers of the monitor's working folders
// rest on them (an owner is alive when its id exists with the same start).
// Blocking reads of /proc; thread-safe.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace tobrin {

int current_process_id();

// True when a process with this id exists (also one owned by another user,
// and a zombie not yet reaped). Fails only when the system cannot tell.
Result<bool> process_exists(int pid);

// When the process started, in milliseconds since the Unix epoch: the boot
// time plus its start in clock ticks since boot. The boot time is whole
// seconds, so every reader of the same process gets the same number (until
// the system clock is stepped). Fails for a missing process or an unreadable
// /proc entry.
Result<std::int64_t> process_start_time_ms(int pid);

}  // namespace tobrin
