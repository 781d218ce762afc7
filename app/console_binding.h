// Binds ConsoleLogService (the console-log page and the process page's log
// scan) into the method table.
#pragma once

#include <memory>

#include "app/method_table.h"
#include "services/console/console_log.h"

namespace tobrin::app {

Result<void> bind_console_log_service(MethodTable& table, std::shared_ptr<services::console::ConsoleLogService> console);

}  // namespace tobrin::app
