#include "app/application.h"

#include "app/app_service.h"
#include "app/apps_binding.h"
#include "app/console_binding.h"
#include "app/backup_binding.h"
#include "app/devices_binding.h"
#include "app/media_binding.h"
#include "app/method_table.h"
#include "app/monitor_binding.h"
#include "app/platform_adapters.h"
#include "app/powerlog_binding.h"
#include "app/system_service.h"
#include "app/tools_binding.h"
#include "app/unback_binding.h"
#include "app/wechat_binding.h"
#include "i18n/catalogue.h"
#include "core/logging.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "frontend/assets.h"
#include "platform/explorer.h"
#include "services/apps/app_icons.h"
#include "services/devices/device_service.h"
#include "services/devices/driver_check.h"

namespace tobrin::app {
namespace {

constexpr std::string_view kRunReportReason = "window closed";

}  // namespace

class BoundServices::Impl {
 public:
  explicit Impl(const AppOptions& o)
      : system(SystemServiceDeps{
            make_disk_layer(o.env, o.disks ? o.disks : std::shared_ptr<platform::DiskLayer>(platform::system_disks())),
            [](const std::string& path) { return platform::reveal_in_file_manager(path); },
            {}}),
        app(o.server),
        device(o.device_access),
        monitor(o.monitor),
        console(services::console::ConsoleLogService::create(o.device_access)),
        device_access(o.device_access) {}
  Result<void> bind_all() {
    TRY(system.bind(table));
    TRY(app.bind(table));
    TRY(bind_device_service(table, device));
    TRY(bind_app_services(table, device_access));
    TRY(bind_monitor_service(table, monitor));
    TRY(bind_console_log_service(table, console));
    TRY(bind_powerlog_service(table, device_access));
    TRY(bind_backup_service(table, device_access));
    TRY(bind_unback_content(table, device_access));
    TRY(bind_wechat_readers(table));
    TRY(bind_whatsapp_readers(table));
    TRY(bind_media_readers(table));
    return bind_tool_services(table, device_access);
  }
  MethodTable table;
  SystemService system;
  AppService app;
  services::devices::DeviceService device;
  std::shared_ptr<services::monitor::MonitorService> monitor;
  std::shared_ptr<services::console::ConsoleLogService> console;
  services::devices::DeviceAccessPtr device_access;
};

services::devices::DeviceAccessPtr program_device_access() {
  services::devices::DeviceOpeners openers;
  // The device service knows the apps' icon prefetch only through this hook.
  openers.prefetch_icons = services::apps::prefetch_device_icons;
  return std::make_shared<const services::devices::DeviceAccess>(services::devices::AccessConfig{}, std::move(openers));
}

BoundServices::BoundServices(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Result<std::unique_ptr<BoundServices>> BoundServices::create(const AppOptions& options) {
  auto impl = std::make_unique<Impl>(options);
  TRY_WRAP(impl->bind_all(), "bound methods");
  return std::unique_ptr<BoundServices>(new BoundServices(std::move(impl)));
}
BoundServices::~BoundServices() = default;
const MethodTable& BoundServices::table() const { return impl_->table; }

ShellHooks make_shell_hooks(std::shared_ptr<ServerClient> server, std::shared_ptr<WorkArea> work,
                            services::devices::DeviceAccessPtr access) {
  ShellHooks h;
  h.on_startup = [server, work](const std::shared_ptr<platform::Ui>& ui) {
    // First, so that calls arriving while the page loads find the context.
    core::set_ui_context(make_ui_context(ui));
    core::go_safe("prune-monitor-records", [work] { work->prune_monitor_records(); });
    core::go_safe("clear-voice-cache", [work] { work->clear_voice_cache(); });
    core::go_safe("post-update-cleanup", [server](std::stop_token stop) { server->post_update_cleanup(stop); });
  };
  // The device service check: when the usbmux daemon is down the page hears
  // "dirveInstall" and then the outcome of the (installer-less) install step.
  // A page that opens (or reopens) its event stream learns the selected device.
  h.on_dom_ready = [access](const std::shared_ptr<platform::Ui>&) {
    services::devices::announce_selection(access->selection());
    services::devices::on_page_ready_driver_check();
  };
  h.on_shutdown = [server, work](const std::shared_ptr<platform::Ui>&) {
    work->shutdown_monitor();
    server->send_run_report(kRunReportReason);
  };
  return h;
}

Result<void> run_app(AppOptions options) {
  // The operating system's language first, so the window opens in it.
  AppService::apply_system_language(options.env);
  std::shared_ptr<BoundServices> services = TRY(BoundServices::create(options));
  AppService app_service(options.server);
  app_service.start_server_client();

  platform::ShellOptions so;
  so.mode = options.mode;
  so.title = i18n::localize("application_title");
  so.env = options.env;
  so.assets = [](std::string_view path) { return frontend::find_asset(path); };
  so.middleware = icon_middleware();
  so.on_call = [services](const std::shared_ptr<platform::Ui>&, int id, const nlohmann::json& args) {
    return services->table().call(id, args);
  };
  ShellHooks hooks =
      make_shell_hooks(options.server, options.work_area ? options.work_area : monitor_work_area(options.monitor),
                       options.device_access);
  so.on_startup = std::move(hooks.on_startup);
  so.on_dom_ready = std::move(hooks.on_dom_ready);
  so.on_shutdown = std::move(hooks.on_shutdown);
  if (options.on_serving) so.on_serving = options.on_serving;
  so.on_toolkit_log = [](platform::ToolkitLogLevel level, std::string_view message) {
    using L = core::ShellLogLevel;
    switch (level) {
      case platform::ToolkitLogLevel::kDebug: return core::shell_log(L::kDebug, message);
      case platform::ToolkitLogLevel::kInfo: return core::shell_log(L::kInfo, message);
      case platform::ToolkitLogLevel::kWarning: return core::shell_log(L::kWarning, message);
      case platform::ToolkitLogLevel::kError: return core::shell_log(L::kError, message);
      case platform::ToolkitLogLevel::kFatal: return core::shell_log(L::kFatal, message);
    }
  };
  return platform::run_app(std::move(so));
}

}  // namespace tobrin::app
