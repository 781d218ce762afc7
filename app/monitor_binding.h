// Binds MonitorService (bound methods 62-77) into the method table, and the
// working-area clean-ups the shell runs for the monitor.
#pragma once

#include <memory>

#include "app/method_table.h"
#include "app/work_area.h"
#include "services/monitor/monitor_service.h"

namespace tobrin::app {

Result<void> bind_monitor_service(MethodTable& table, std::shared_ptr<services::monitor::MonitorService> monitor);

// The monitor's start clean-up, exit sweep and shutdown, and the clearing of
// the converted voice messages.
std::shared_ptr<WorkArea> monitor_work_area(std::shared_ptr<services::monitor::MonitorService> monitor);

}  // namespace tobrin::app
