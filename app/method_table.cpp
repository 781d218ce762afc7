#include "app/method_table.h"

namespace tobrin::app {
namespace {

constexpr std::array<MethodId, kMethodCount> kIds{{
    {0, "SystemService", "CheckConfig"},
    {1, "SystemService", "CheckDirve"},
    {2, "SystemService", "ExportFile"},
    {3, "SystemService", "GetConfigDataPath"},
    {4, "SystemService", "GetDropFile"},
    {5, "SystemService", "OpenDirectoryDialog"},
    {6, "SystemService", "OpenFileDialog"},
    {7, "SystemService", "OpenFileExplorer"},
    {8, "SystemService", "OpenMultipleFilesDialog"},
    {9, "SystemService", "SaveFile"},
    {10, "SystemService", "SetConfig"},
    {11, "SystemService", "SettingBackupPath"},
    {12, "SystemService", "WriteClipboard"},
    {13, "DeviceService", "DeviceInfo"},
    {14, "DeviceService", "DeviceInfoMore"},
    {15, "DeviceService", "ListDevices"},
    {16, "DeviceService", "SelectDeviceById"},
    {17, "DeviceService", "StartDeviceListener"},
    {18, "PcFileService", "DeleteScreenshot"},
    {19, "PcFileService", "ListPCDir"},
    {20, "PcFileService", "RenameScreenshot"},
    {21, "DeviceSystemService", "Adddress2GPS"},
    {22, "DeviceSystemService", "CheckDevMode"},
    {23, "DeviceSystemService", "GetMountedImages"},
    {24, "DeviceSystemService", "GetScreenshotFlagClose"},
    {25, "DeviceSystemService", "MountedImages"},
    {26, "DeviceSystemService", "Reboot"},
    {27, "DeviceSystemService", "RevealDevMode"},
    {28, "DeviceSystemService", "SaveScreenshot"},
    {29, "DeviceSystemService", "ScreenshotListenerClose"},
    {30, "DeviceSystemService", "SetDeviceName"},
    {31, "DeviceSystemService", "SetLocation"},
    {32, "DeviceSystemService", "SetScreenshotFlagClose"},
    {33, "DeviceSystemService", "StopSimulation"},
    {34, "DeviceSystemService", "WirelessGetting"},
    {35, "DeviceSystemService", "WirelessSetting"},
    {36, "ConsoleLogService", "ChangeKeyOrPid"},
    {37, "ConsoleLogService", "ExportLog"},
    {38, "ConsoleLogService", "GetMiniProgramId"},
    {39, "ConsoleLogService", "LogListenerClose"},
    {40, "ConsoleLogService", "MiniProgramIdListenerClose"},
    {41, "ConsoleLogService", "StartConsoleListener"},
    {42, "DeviceFileService", "CrashReportCollect"},
    {43, "DeviceFileService", "CrashReportList"},
    {44, "DeviceFileService", "CrashReportRemove"},
    {45, "DeviceFileService", "CrashReportSave"},
    {46, "DeviceFileService", "FileToMobile"},
    {47, "DeviceFileService", "FileToPC"},
    {48, "DeviceFileService", "ListDir"},
    {49, "DeviceFileService", "ListDirAfc"},
    {50, "DeviceFileService", "MakeDir"},
    {51, "DeviceFileService", "Remove"},
    {52, "DeviceFileService", "RemoveEmptyDir"},
    {53, "DeviceFileService", "ReportFileView"},
    {54, "DeviceAppService", "GetAppIcons"},
    {55, "DeviceAppService", "GetUserAppSizes"},
    {56, "DeviceAppService", "InstallApp"},
    {57, "DeviceAppService", "KillApp"},
    {58, "DeviceAppService", "LaunchApp"},
    {59, "DeviceAppService", "ListApp"},
    {60, "DeviceAppService", "ListProcessDetail"},
    {61, "DeviceAppService", "UninstallApp"},
    {62, "MonitorService", "CloseListeners"},
    {63, "MonitorService", "ExportMonitorFile"},
    {64, "MonitorService", "GetFlagClose"},
    {65, "MonitorService", ""},
    {66, "MonitorService", "GetSysmonProcessAttributes"},
    {67, "MonitorService", "ListenerFlagClose"},
    {68, "MonitorService", "MonitorRecordSize"},
    {69, "MonitorService", "ScreenshotListener"},
    {70, "MonitorService", "SetFlagClose"},
    {71, "MonitorService", "StartCoreProfileSessionListener"},
    {72, "MonitorService", "StartEnergyListener"},
    {73, "MonitorService", "StartGPUMonitorListener"},
    {74, "MonitorService", "StartListeners"},
    {75, "MonitorService", "StartNetworkMonitorListener"},
    {76, "MonitorService", "StartSystemMonitorListener"},
    {77, "MonitorService", "TaskScreenshot"},
    {78, "AppService", ""},
    {79, "AppService", ""},
    {80, "AppService", "CheckUpdate"},
    {81, "AppService", ""},
    {82, "AppService", ""},
    {83, "AppService", ""},
    {84, "AppService", ""},
    {85, "AppService", "GetVersionInfo"},
    {86, "AppService", "LogEvent"},
    {87, "AppService", ""},
    {88, "AppService", "SetLanguage"},
    {89, "AppService", "StartUpdate"},
    {90, "DeviceProfileService", "CheckProFile"},
    {91, "DeviceProfileService", "GetProFileList"},
    {92, "DeviceProfileService", "InstallProFile"},
    {93, "DeviceProfileService", "InstallProfile"},
    {94, "DeviceProfileService", "RemoveProFile"},
    {95, "PowerlogService", "GetArchiveTimezone"},
    {96, "PowerlogService", "GetBatteryDetailFromFile"},
    {97, "PowerlogService", "GetBatterySaverModeFromFile"},
    {98, "PowerlogService", "GetBatteryShutdownsFromFile"},
    {99, "PowerlogService", "GetBatteryUIFromFile"},
    {100, "PowerlogService", ""},
    {101, "PowerlogService", "ListPLSQLDateInfo"},
    {102, "PowerlogService", "ListPLSQLDates"},
    {103, "PowerlogService", "MergeDB"},
    {104, "PowerlogService", "QueryMultiRaw"},
    {105, "PowerlogService", "QueryMultiRawUserApps"},
    {106, "PowerlogService", "SyncPowerlogs"},
    {107, "BackupService", "BackupFromDevice"},
    {108, "BackupService", "CancelActiveBackup"},
    {109, "BackupService", "DecryptBackupRecord"},
    {110, "BackupService", "ExportUnbackCalendarICS"},
    {111, "BackupService", "ExportUnbackContactsVCard"},
    {112, "BackupService", "ExportUnbackData"},
    {113, "BackupService", "ExportUnbackExcel"},
    {114, "BackupService", "ExportUnbackHealthDailyExcel"},
    {115, "BackupService", "ExportUnbackNotes"},
    {116, "BackupService", "ExportUnbackPhotos"},
    {117, "BackupService", "ExportUnbackRemindersICS"},
    {118, "BackupService", "ExportUnbackSMSHtml"},
    {119, "BackupService", "ExportUnbackVoiceMemos"},
    {120, "BackupService", "ExportUnbackWeChatContacts"},
    {121, "BackupService", "ExportUnbackWeChatMessages"},
    {122, "BackupService", "ExportUnbackWhatsAppMessages"},
    {123, "BackupService", "ExtractBackupApps"},
    {124, "BackupService", "GetBackupEncryption"},
    {125, "BackupService", "GetBackupRecordSelection"},
    {126, "BackupService", "GetBackupRecords"},
    {127, "BackupService", "GetBackupSpaceInfo"},
    {128, "BackupService", "GetUnbackAvailableTypes"},
    {129, "BackupService", "ListBackupApps"},
    {130, "BackupService", "ListPartialBackupItems"},
    {131, "BackupService", "MigrateExportUnback"},
    {132, "BackupService", "OpenUnbackDataFolder"},
    {133, "BackupService", "PreloadInstalledAppNameMap"},
    {134, "BackupService", "PruneBackupToApps"},
    {135, "BackupService", "ReadUnbackAccounts"},
    {136, "BackupService", "ReadUnbackCalendar"},
    {137, "BackupService", "ReadUnbackCallHistory"},
    {138, "BackupService", "ReadUnbackContactAvatar"},
    {139, "BackupService", "ReadUnbackContacts"},
    {140, "BackupService", "ReadUnbackData"},
    {141, "BackupService", "ReadUnbackECGRecords"},
    {142, "BackupService", "ReadUnbackHealth"},
    {143, "BackupService", "ReadUnbackHealthDaily"},
    {144, "BackupService", "ReadUnbackHealthSamples"},
    {145, "BackupService", "ReadUnbackHomeScreen"},
    {146, "BackupService", "ReadUnbackInstalledApps"},
    {147, "BackupService", "ReadUnbackKeychain"},
    {148, "BackupService", "ReadUnbackNote"},
    {149, "BackupService", "ReadUnbackNotes"},
    {150, "BackupService", "ReadUnbackPhotoLiveMotion"},
    {151, "BackupService", "ReadUnbackPhotoThumbnail"},
    {152, "BackupService", "ReadUnbackPhotos"},
    {153, "BackupService", "ReadUnbackReminders"},
    {154, "BackupService", "ReadUnbackSMS"},
    {155, "BackupService", "ReadUnbackSMSAttachment"},
    {156, "BackupService", "ReadUnbackSafari"},
    {157, "BackupService", "ReadUnbackSafariHistory"},
    {158, "BackupService", "ReadUnbackSafariTabs"},
    {159, "BackupService", "ReadUnbackTCC"},
    {160, "BackupService", "ReadUnbackVoiceMemoAudio"},
    {161, "BackupService", "ReadUnbackVoiceMemos"},
    {162, "BackupService", "ReadUnbackWeChatAccountAvatar"},
    {163, "BackupService", "ReadUnbackWeChatAccounts"},
    {164, "BackupService", "ReadUnbackWeChatAudio"},
    {165, "BackupService", "ReadUnbackWeChatAvatar"},
    {166, "BackupService", "ReadUnbackWeChatContacts"},
    {167, "BackupService", "ReadUnbackWeChatConversations"},
    {168, "BackupService", "ReadUnbackWeChatLiveMotion"},
    {169, "BackupService", "ReadUnbackWeChatMedia"},
    {170, "BackupService", "ReadUnbackWeChatMessages"},
    {171, "BackupService", "ReadUnbackWhatsAppAccountAvatar"},
    {172, "BackupService", "ReadUnbackWhatsAppAudio"},
    {173, "BackupService", "ReadUnbackWhatsAppBusinessProfile"},
    {174, "BackupService", "ReadUnbackWhatsAppCalls"},
    {175, "BackupService", "ReadUnbackWhatsAppChats"},
    {176, "BackupService", "ReadUnbackWhatsAppLiveMotion"},
    {177, "BackupService", "ReadUnbackWhatsAppMedia"},
    {178, "BackupService", "ReadUnbackWhatsAppMessages"},
    {179, "BackupService", "RestoreBackupRecord"},
    {180, "BackupService", "SetBackupPassword"},
    {181, "BackupService", "ValidateUnbackKeychainPassword"},
    // Added after the fixed table: the settings dialog's map service keys.
    {182, "SystemService", "GetGeocodeKeys"},
    {183, "SystemService", "SetGeocodeKeys"},
}};

std::string qualified(const MethodId& m) {
  std::string s(m.object);
  if (!m.name.empty()) {
    s += '.';
    s += m.name;
  }
  return s;
}

}  // namespace

const std::array<MethodId, kMethodCount>& method_ids() { return kIds; }

int method_id(std::string_view name) {
  if (name.empty()) return -1;
  for (const auto& m : kIds)
    if (m.name == name) return m.id;
  return -1;
}

MethodTable::MethodTable() = default;

Result<void> MethodTable::bind(std::string_view name, int arity, MethodHandler handler) {
  return install(name, arity, [h = std::move(handler)](const nlohmann::json& args) -> Result<JsonText> {
    auto r = h(args);
    if (!r) return std::unexpected(std::move(r).error());
    return r->to_text();
  });
}

Result<void> MethodTable::bind_raw(std::string_view name, int arity, RawMethodHandler handler) {
  return install(name, arity, [h = std::move(handler)](const nlohmann::json& args) -> Result<JsonText> {
    auto r = h(args);
    if (!r) return std::unexpected(std::move(r).error());
    return JsonText(*r);
  });
}

Result<void> MethodTable::install(std::string_view name, int arity, TextHandler handler) {
  int id = method_id(name);
  if (id < 0) return fail("bind: no bound method is named \"" + std::string(name) + "\"");
  entries_[static_cast<std::size_t>(id)] = Entry{arity, std::move(handler)};
  return {};
}

bool MethodTable::is_bound(int id) const {
  return id >= 0 && id < kMethodCount && static_cast<bool>(entries_[static_cast<std::size_t>(id)].handler);
}

Result<JsonText> MethodTable::call(int id, const nlohmann::json& args) const {
  if (id < 0 || id >= kMethodCount) {
    return fail("no bound method has the identifier " + std::to_string(id), ErrorKind::kNotFound);
  }
  const MethodId& m = kIds[static_cast<std::size_t>(id)];
  const Entry& e = entries_[static_cast<std::size_t>(id)];
  if (!e.handler) {
    std::string text = m.name.empty()
                           ? "method " + std::to_string(id) + " of " + std::string(m.object) + " has no implementation"
                           : qualified(m) + " (" + std::to_string(id) + ") has no handler";
    return core::error_result_text(text).to_text();
  }
  if (!args.is_array()) return fail(qualified(m) + ": the arguments are not a list", ErrorKind::kMalformed);
  if (args.size() != static_cast<std::size_t>(e.arity)) {
    return fail(qualified(m) + ": takes " + std::to_string(e.arity) + " argument(s), got " +
                    std::to_string(args.size()),
                ErrorKind::kMalformed);
  }
  auto r = e.handler(args);
  if (!r) return fail_wrap(qualified(m), std::move(r).error());
  return std::move(*r);
}

Result<std::string> arg_string(const nlohmann::json& args, std::size_t i) {
  const auto& v = args.at(i);
  if (v.is_null()) return std::string();
  if (!v.is_string()) return fail("argument " + std::to_string(i + 1) + " is not a text", ErrorKind::kMalformed);
  return v.get<std::string>();
}

Result<bool> arg_bool(const nlohmann::json& args, std::size_t i) {
  const auto& v = args.at(i);
  if (v.is_null()) return false;
  if (!v.is_boolean()) return fail("argument " + std::to_string(i + 1) + " is not a boolean", ErrorKind::kMalformed);
  return v.get<bool>();
}

Result<std::vector<std::string>> arg_strings(const nlohmann::json& args, std::size_t i) {
  const auto& v = args.at(i);
  std::vector<std::string> out;
  if (v.is_null()) return out;
  auto bad = [&] { return fail("argument " + std::to_string(i + 1) + " is not a list of texts", ErrorKind::kMalformed); };
  if (!v.is_array()) return bad();
  for (const auto& s : v) {
    if (!s.is_string()) return bad();
    out.push_back(s.get<std::string>());
  }
  return out;
}

Result<std::int64_t> arg_int(const nlohmann::json& args, std::size_t i) {
  const auto& v = args.at(i);
  if (v.is_null()) return std::int64_t{0};
  if (v.is_number_integer() && !(v.is_number_unsigned() && v.get<std::uint64_t>() > INT64_MAX)) return v.get<std::int64_t>();
  // The page's numbers are doubles; a whole one in range is an integer.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d > -9.2e18 && d < 9.2e18) return static_cast<std::int64_t>(d);
  }
  return fail("argument " + std::to_string(i + 1) + " is not an integer", ErrorKind::kMalformed);
}

Result<std::vector<std::int64_t>> arg_ints(const nlohmann::json& args, std::size_t i) {
  const auto& v = args.at(i);
  std::vector<std::int64_t> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return fail("argument " + std::to_string(i + 1) + " is not a list of integers", ErrorKind::kMalformed);
  for (std::size_t k = 0; k < v.size(); ++k) out.push_back(TRY(arg_int(v, k)));
  return out;
}

nlohmann::ordered_json envelope_or_null(const std::optional<core::ApiResult>& r) { return r ? r->to_json() : nullptr; }

}  // namespace tobrin::app
