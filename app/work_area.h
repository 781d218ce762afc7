// Clean-ups of the working area that belong to later subsystems (monitor
// records, console-log folders, the converted voice messages). The shell
// calls them at its fixed points; until those subsystems exist, the program
// runs with idle_work_area(), whose operations have nothing to do.
#pragma once

#include <memory>

namespace tobrin::app {

class WorkArea {
 public:
  virtual ~WorkArea() = default;
  virtual void prune_monitor_records() = 0;     // start task
  virtual void clear_voice_cache() = 0;         // start task and after the window closed
  virtual void sweep_stale_monitor_dirs() = 0;  // after the window closed
  virtual void shutdown_monitor() = 0;          // in onShutdown, before the run report
};

std::shared_ptr<WorkArea> idle_work_area();

}  // namespace tobrin::app
