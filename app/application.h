// The program between main() and the platform shell: builds the services and
// the bound-method table, installs the lifecycle hooks and runs the window or
// serve mode until it ends.
//
// onStartup: publishes the UI context first, then starts the three start tasks
// (monitor-record pruning, voice-cache clearing, post-update clean-up) as safe
// background tasks. onDomReady: the usbmux service check (on Linux the
// install step runs no installer; see services/devices/driver_check.h).
// onShutdown: stops the monitor, then sends the run report.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/method_table.h"
#include "app/server_client.h"
#include "app/work_area.h"
#include "platform/disks.h"
#include "platform/shell.h"
#include "services/devices/device_access.h"
#include "services/monitor/monitor_service.h"

namespace tobrin::app {

// How every service of the program reaches devices: the devices' own
// openers and limits, and the icon prefetch a selection starts.
services::devices::DeviceAccessPtr program_device_access();

struct AppOptions {
  platform::ShellMode mode = platform::ShellMode::kAuto;
  platform::EnvLookup env = platform::process_env();
  std::shared_ptr<ServerClient> server;  // required; main() gives program_server_client()
  // The one access object; the services built from these options share it.
  services::devices::DeviceAccessPtr device_access = program_device_access();
  std::shared_ptr<services::monitor::MonitorService> monitor = services::monitor::MonitorService::create(device_access);
  std::shared_ptr<WorkArea> work_area;  // default: monitor_work_area(monitor)
  std::shared_ptr<platform::DiskLayer> disks;  // default: platform::system_disks()
  std::function<void(const std::string& url)> on_serving;  // default: the shell's (stdout)
};

// The whole table with every built method bound, for the program and tests.
// The services live as long as the returned object. Fails when a method
// name is not in the table.
class BoundServices {
 public:
  static Result<std::unique_ptr<BoundServices>> create(const AppOptions& options);
  ~BoundServices();
  const MethodTable& table() const;
  class Impl;

 private:
  explicit BoundServices(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The three lifecycle hooks the shell runs (see the top of this file).
struct ShellHooks {
  platform::UiHook on_startup;
  platform::UiHook on_dom_ready;
  platform::UiHook on_shutdown;
};
ShellHooks make_shell_hooks(std::shared_ptr<ServerClient> server, std::shared_ptr<WorkArea> work,
                            services::devices::DeviceAccessPtr access);

// Blocks until the window closes (or serve mode is ended by a signal) and the
// shutdown hook has run. Fails when the shell cannot start.
Result<void> run_app(AppOptions options);

}  // namespace tobrin::app
