#include "app/application.h"

#include "app/app_service.h"
#include "app/apps_binding.h"
#include "app/monitor_binding.h"
#include "app/tools_binding.h"
#include "app/media_binding.h"
#include "app/wechat_binding.h"
#include "app/method_table.h"
#include "core/catalogue.h"
#include "core/guarded.h"
#include "core/logging.h"
#include "core/safe_task.h"
#include "core/ui_context.h"
#include "app/platform_adapters.h"
#include "app/system_service.h"
#include "base/log.h"
#include "frontend/assets.h"
#include "platform/explorer.h"
#include "device/backup/debug_log.h"
#include "services/backup/app_names.h"
#include "services/backup/backup_service.h"
#include "services/backup/backup_from_device.h"
#include "services/backup/encryption.h"
#include "services/backup/record_listing.h"
#include "services/backup/record_prepare.h"
#include "services/backup/restore.h"
#include "services/backup/unback_content.h"
#include "services/backup/unback_export.h"
#include "services/devices/device_service.h"
#include "services/powerlog/powerlog_service.h"
#include "services/devices/driver_check.h"
#include "unback/readers/personal/accounts.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/contacts.h"
#include "unback/readers/personal/health.h"
#include "unback/readers/personal/health_samples.h"
#include "unback/readers/personal/keychain.h"
#include "unback/readers/personal/privacy.h"
#include "unback/readers/personal/reminders.h"
#include "unback/readers/personal/safari.h"
#include "unback/readers/personal/vcard.h"
#include "unback/readers/notes/note_store.h"
#include "unback/readers/notes/notes_export.h"
#include "unback/readers/messages/attachments.h"
#include "unback/readers/messages/sms_export.h"
#include "unback/readers/messages/sms_reader.h"
#include "unback/readers/apps/home_screen.h"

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
        unback(services::backup::reader_content_sources(
                   [] { return services::backup::app_name_store().names_for_call(); }),
               [](const std::string& path) { return platform::reveal_in_file_manager(path); }),
        monitor(o.monitor) {}
  Result<void> bind_all() {
    TRY(system.bind(table));
    TRY(app.bind(table));
    TRY(bind_device_service());
    TRY(bind_app_services(table));
    TRY(bind_monitor_service(table, monitor));
    TRY(bind_console_log_service(table, console));
    TRY(bind_powerlog_service());
    TRY(bind_backup_service());
    TRY(bind_wechat_readers(table));
    TRY(bind_whatsapp_readers(table));
    TRY(bind_media_readers(table));
    return bind_tool_services(table);
  }
  Result<void> bind_powerlog_service() {
    using J = const nlohmann::json&;
    using Dated = core::ApiResult (services::powerlog::PowerlogService::*)(const std::string&);
    const std::pair<const char*, Dated> dated[] = {
        {"GetArchiveTimezone", &services::powerlog::PowerlogService::GetArchiveTimezone},
        {"GetBatteryUIFromFile", &services::powerlog::PowerlogService::GetBatteryUIFromFile},
        {"GetBatteryDetailFromFile", &services::powerlog::PowerlogService::GetBatteryDetailFromFile},
        {"GetBatterySaverModeFromFile", &services::powerlog::PowerlogService::GetBatterySaverModeFromFile},
        {"GetBatteryShutdownsFromFile", &services::powerlog::PowerlogService::GetBatteryShutdownsFromFile},
    };
    for (const auto& [name, method] : dated) {
      TRY(table.bind(name, 1, [method](J args) -> Result<core::ApiResult> {
        services::powerlog::PowerlogService service;
        return (service.*method)(TRY(arg_string(args, 0)));
      }));
    }
    TRY(table.bind("ListPLSQLDates", 0, [](J) -> Result<core::ApiResult> {
      return services::powerlog::PowerlogService().ListPLSQLDates();
    }));
    using Tables = core::ApiResult (services::powerlog::PowerlogService::*)(const std::string&,
                                                                            const std::vector<std::string>&);
    const std::pair<const char*, Tables> raw[] = {
        {"QueryMultiRaw", &services::powerlog::PowerlogService::QueryMultiRaw},
        {"QueryMultiRawUserApps", &services::powerlog::PowerlogService::QueryMultiRawUserApps},
    };
    for (const auto& [name, method] : raw) {
      TRY(table.bind(name, 2, [method](J args) -> Result<core::ApiResult> {
        services::powerlog::PowerlogService service;
        return (service.*method)(TRY(arg_string(args, 0)), TRY(arg_strings(args, 1)));
      }));
    }
    TRY(table.bind("SyncPowerlogs", 0, [](J) -> Result<core::ApiResult> {
      return services::powerlog::PowerlogService().SyncPowerlogs();
    }));
    TRY(table.bind("MergeDB", 0, [](J) -> Result<core::ApiResult> {
      return services::powerlog::PowerlogService().MergeDB();
    }));
    return table.bind("ListPLSQLDateInfo", 0, [](J) -> Result<core::ApiResult> {
      return services::powerlog::PowerlogService().ListPLSQLDateInfo();
    });
  }
  Result<void> bind_backup_service() {
    // Before any backup client opens: the debug log's variable is read once.
    device::backup::open_backup_debug_log();
    using J = const nlohmann::json&;
    namespace bk = services::backup;
    TRY(table.bind("CancelActiveBackup", 0, [](J) -> Result<core::ApiResult> {
      return bk::BackupService::instance().CancelActiveBackup();
    }));
    TRY(table.bind("GetUnbackAvailableTypes", 1, [this](J a) -> Result<core::ApiResult> {
      return unback.GetUnbackAvailableTypes(TRY(arg_string(a, 0)));
    }));
    TRY(table.bind("OpenUnbackDataFolder", 2, [this](J a) -> Result<core::ApiResult> {
      return unback.OpenUnbackDataFolder(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
    TRY(table.bind("ReadUnbackData", 2, [this](J a) -> Result<core::ApiResult> {
      return unback.ReadUnbackData(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
    TRY(table.bind("GetBackupEncryption", 0, [](J) -> Result<core::ApiResult> {
      return core::guarded("backup encryption", [] { return bk::GetBackupEncryption(); });
    }));
    TRY(table.bind("BackupFromDevice", 2, [](J a) -> Result<core::ApiResult> {
      bool full = TRY(arg_bool(a, 0));
      auto selection = bk::selection_from_json(a.at(1));
      if (!selection) return fail("argument 2 is not a list of selection items", ErrorKind::kMalformed);
      return core::guarded("backup", [&] {
        return bk::BackupFromDevice(bk::BackupService::instance(), full, std::move(*selection));
      });
    }));
    TRY(table.bind("RestoreBackupRecord", 2, [](J a) -> Result<core::ApiResult> {
      auto record = TRY(arg_string(a, 0));
      auto password = TRY(arg_string(a, 1));
      return core::guarded("restore", [&] {
        return bk::RestoreBackupRecord(bk::BackupService::instance(), record, password);
      });
    }));
    TRY(table.bind("GetBackupRecords", 0, [](J) -> Result<core::ApiResult> {
      return core::guarded("backup records", [] { return bk::GetBackupRecords(); });
    }));
    TRY(table.bind("GetBackupRecordSelection", 1, [](J a) -> Result<core::ApiResult> {
      auto record = TRY(arg_string(a, 0));
      return core::guarded("backup selection", [&] { return bk::GetBackupRecordSelection(record); });
    }));
    TRY(table.bind("GetBackupSpaceInfo", 0, [](J) -> Result<core::ApiResult> {
      return core::guarded("backup space", [] { return bk::GetBackupSpaceInfo(); });
    }));
    TRY(table.bind("ListPartialBackupItems", 0, [](J) -> Result<core::ApiResult> {
      return core::guarded("partial backup items", [] { return bk::ListPartialBackupItems(); });
    }));
    TRY(table.bind("ListBackupApps", 1, [](J a) -> Result<core::ApiResult> {
      auto record = TRY(arg_string(a, 0));
      return core::guarded("backup apps", [&] { return bk::ListBackupApps(bk::AppNameCache::instance(), record); });
    }));
    TRY(table.bind("DecryptBackupRecord", 2, [](J a) -> Result<core::ApiResult> {
      auto record = TRY(arg_string(a, 0));
      auto password = TRY(arg_string(a, 1));
      return core::guarded("unpack", [&] { return bk::DecryptBackupRecord(bk::BackupService::instance(), record, password); });
    }));
    TRY(table.bind("ExtractBackupApps", 3, [](J a) -> Result<core::ApiResult> {
      auto record = TRY(arg_string(a, 0));
      auto tree = TRY(arg_string(a, 1));
      auto password = TRY(arg_string(a, 2));
      return core::guarded("extraction", [&] {
        return bk::ExtractBackupApps(bk::BackupService::instance(), record, tree, password);
      });
    }));
    TRY(table.bind("PruneBackupToApps", 3, [](J a) -> Result<core::ApiResult> {
      auto record = TRY(arg_string(a, 0));
      const auto& ids = a.at(1);
      if (!ids.is_array() && !ids.is_null()) return fail("argument 2 is not a list of ids", ErrorKind::kMalformed);
      std::vector<std::string> keep;
      for (const auto& id : ids.is_null() ? nlohmann::json::array() : ids) {
        if (!id.is_string()) return fail("argument 2 is not a list of ids", ErrorKind::kMalformed);
        keep.push_back(id.get<std::string>());
      }
      auto password = TRY(arg_string(a, 2));
      return core::guarded("prune", [&] {
        return bk::PruneBackupToApps(bk::BackupService::instance(), record, keep, password);
      });
    }));
    TRY(table.bind("SetBackupPassword", 2, [](J a) -> Result<core::ApiResult> {
      auto old_password = TRY(arg_string(a, 0));
      auto new_password = TRY(arg_string(a, 1));
      return core::guarded("backup password", [&] { return bk::SetBackupPassword(old_password, new_password); });
    }));
    return bind_personal_readers();
  }
  Result<void> bind_personal_readers() {
    namespace personal = unback::personal;
    using J = const nlohmann::json&;
    using Reader = core::ApiResult (*)(const std::string&);
    using Exporter = core::ApiResult (*)(const std::string&, std::string_view);
    for (const auto& [name, reader] : {std::pair<const char*, Reader>{"ReadUnbackCalendar", personal::ReadUnbackCalendar},
                                       {"ReadUnbackContacts", personal::ReadUnbackContacts},
                                       {"ReadUnbackReminders", personal::ReadUnbackReminders},
                                       {"ReadUnbackCallHistory", personal::ReadUnbackCallHistory},
                                       {"ReadUnbackHealth", personal::ReadUnbackHealth},
                                       {"ReadUnbackECGRecords", personal::ReadUnbackECGRecords},
                                       {"ReadUnbackSafari", personal::ReadUnbackSafari},
                                       {"ReadUnbackSafariHistory", personal::ReadUnbackSafariHistory},
                                       {"ReadUnbackSafariTabs", personal::ReadUnbackSafariTabs}})
      TRY(table.bind(name, 1, [reader](J a) -> Result<core::ApiResult> { return reader(TRY(arg_string(a, 0))); }));
    for (const auto& [name, exporter] :
         {std::pair<const char*, Exporter>{"ExportUnbackCalendarICS", personal::export_calendar_ics},
          {"ExportUnbackContactsVCard", personal::write_vcards},
          {"ExportUnbackRemindersICS", personal::export_reminders_ics}})
      TRY(table.bind(name, 2, [exporter](J a) -> Result<core::ApiResult> {
        return exporter(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
      }));
    using Named = core::ApiResult (*)(const std::string&, const personal::AppNamesSource&);
    for (const auto& [name, reader] : {std::pair<const char*, Named>{"ReadUnbackAccounts", personal::ReadUnbackAccounts},
                                       {"ReadUnbackTCC", personal::ReadUnbackTCC}})
      TRY(table.bind(name, 1, [reader](J a) -> Result<core::ApiResult> {
        return reader(TRY(arg_string(a, 0)), [] { return services::backup::app_name_store().names_for_call(); });
      }));
    TRY(table.bind("ReadUnbackHealthDaily", 2, [](J a) -> Result<core::ApiResult> {
      return personal::ReadUnbackHealthDaily(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
    }));
    TRY(table.bind("ReadUnbackHealthSamples", 4, [](J a) -> Result<core::ApiResult> {
      return personal::ReadUnbackHealthSamples(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)), TRY(arg_int(a, 2)),
                                               TRY(arg_int(a, 3)));
    }));
    using Keyed = core::ApiResult (*)(const std::string&, const std::string&, personal::KeybagAccess&);
    for (const auto& [name, method] : {std::pair<const char*, Keyed>{"ReadUnbackKeychain", personal::ReadUnbackKeychain},
                                       {"ValidateUnbackKeychainPassword", personal::ValidateUnbackKeychainPassword}})
      TRY(table.bind(name, 2, [method](J a) -> Result<core::ApiResult> {
        return method(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), *services::backup::keybag_access());
      }));
    TRY(table.bind("PreloadInstalledAppNameMap", 0, [](J) -> Result<core::ApiResult> {
      return services::backup::app_name_store().PreloadInstalledAppNameMap();
    }));
    TRY(table.bind("ExportUnbackData", 4, [this](J a) -> Result<core::ApiResult> {
      return unback_export.ExportUnbackData(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                            TRY(arg_string(a, 3)));
    }));
    TRY(table.bind("ExportUnbackExcel", 3, [this](J a) -> Result<core::ApiResult> {
      return unback_export.ExportUnbackExcel(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)));
    }));
    TRY(table.bind("ExportUnbackHealthDailyExcel", 2, [this](J a) -> Result<core::ApiResult> {
      return unback_export.ExportUnbackHealthDailyExcel(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
    TRY(table.bind("MigrateExportUnback", 2, [this](J a) -> Result<core::ApiResult> {
      return unback_export.MigrateExportUnback(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
    TRY(table.bind("ReadUnbackInstalledApps", 1, [](J a) -> Result<core::ApiResult> {
      return unback::apps::ReadUnbackInstalledApps(TRY(arg_string(a, 0)), *services::backup::app_name_store().preloaded());
    }));
    TRY(table.bind("ReadUnbackHomeScreen", 1, [](J a) -> Result<core::ApiResult> {
      const auto names = services::backup::app_name_store().preloaded();
      return unback::apps::ReadUnbackHomeScreen(TRY(arg_string(a, 0)), *names);
    }));
    TRY(table.bind("ReadUnbackNotes", 1, [](J a) -> Result<core::ApiResult> {
      return unback::notes::ReadUnbackNotes(TRY(arg_string(a, 0)));
    }));
    TRY(table.bind("ReadUnbackNote", 2, [](J a) -> Result<core::ApiResult> {
      return unback::notes::ReadUnbackNote(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
    }));
    TRY(table.bind("ReadUnbackSMS", 1, [](J a) -> Result<core::ApiResult> {
      return unback::messages::ReadUnbackSMS(TRY(arg_string(a, 0)));
    }));
    TRY(table.bind("ReadUnbackSMSAttachment", 2, [](J a) -> Result<core::ApiResult> {
      return unback::messages::ReadUnbackSMSAttachment(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
    }));
    TRY(table.bind("ExportUnbackSMSHtml", 2, [](J a) -> Result<core::ApiResult> {
      return unback::messages::ExportUnbackSMSHtml(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
    TRY(table.bind("ExportUnbackNotes", 2, [](J a) -> Result<core::ApiResult> {
      return unback::notes::ExportUnbackNotes(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
    return table.bind("ReadUnbackContactAvatar", 2, [](J a) -> Result<core::ApiResult> {
      return personal::ReadUnbackContactAvatar(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
    });
  }
  Result<void> bind_device_service() {
    namespace dv = services::devices;
    using J = const nlohmann::json&;
    TRY(table.bind("CheckDirve", 0, [](J) -> Result<core::ApiResult> { return dv::check_driver(); }));
    TRY(table.bind("DeviceInfo", 0, [this](J) -> Result<core::ApiResult> { return device.DeviceInfo(); }));
    TRY(table.bind("DeviceInfoMore", 0, [this](J) -> Result<core::ApiResult> { return device.DeviceInfoMore(); }));
    TRY(table.bind("ListDevices", 0, [this](J) -> Result<core::ApiResult> { return device.ListDevices(); }));
    TRY(table.bind("SelectDeviceById", 1, [this](J args) -> Result<core::ApiResult> {
      const auto& id = args.at(0);
      if (!id.is_number_integer() && !id.is_null()) return fail("argument 1 is not a device id", ErrorKind::kMalformed);
      return device.SelectDeviceById(id.is_null() ? 0 : id.get<std::int64_t>());
    }));
    TRY(table.bind("StartDeviceListener", 0, [this](J) -> Result<core::ApiResult> { return device.StartDeviceListener(); }));
    return {};
  }
  MethodTable table;
  SystemService system;
  AppService app;
  services::backup::UnbackContent unback;
  services::backup::UnbackExport unback_export{services::backup::built_kind_exporters()};
  services::devices::DeviceService device;
  std::shared_ptr<services::monitor::MonitorService> monitor;
  std::shared_ptr<services::monitor::ConsoleLogService> console = services::monitor::ConsoleLogService::create();
};

BoundServices::BoundServices(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Result<std::unique_ptr<BoundServices>> BoundServices::create(const AppOptions& options) {
  auto impl = std::make_unique<Impl>(options);
  TRY_WRAP(impl->bind_all(), "bound methods");
  return std::unique_ptr<BoundServices>(new BoundServices(std::move(impl)));
}
BoundServices::~BoundServices() = default;
const MethodTable& BoundServices::table() const { return impl_->table; }

ShellHooks make_shell_hooks(std::shared_ptr<ServerClient> server, std::shared_ptr<WorkArea> work) {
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
  h.on_dom_ready = [](const std::shared_ptr<platform::Ui>&) {
    services::devices::announce_selection();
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
  so.title = core::localize("application_title");
  so.env = options.env;
  so.assets = [](std::string_view path) { return frontend::find_asset(path); };
  so.middleware = icon_middleware();
  so.on_call = [services](const std::shared_ptr<platform::Ui>&, int id, const nlohmann::json& args) {
    return services->table().call(id, args);
  };
  ShellHooks hooks =
      make_shell_hooks(options.server, options.work_area ? options.work_area : monitor_work_area(options.monitor));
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
