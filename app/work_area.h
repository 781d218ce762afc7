// Clean-ups of the working area (monitor records, console-log folders, the
// converted voice messages) that the shell calls at its fixed points. The
// program's are monitor_work_area() (app/monitor_binding.h).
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

}  // namespace tobrin::app
