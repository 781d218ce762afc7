#include "app/tools_binding.h"

#include "services/tools/file_service.h"
#include "services/tools/pc_file_service.h"
#include "services/tools/system_service.h"

namespace tobrin::app {

namespace {
using J = const nlohmann::json&;
using core::ApiResult;


Result<void> bind_system_services(MethodTable& t, services::devices::DeviceAccessPtr access) {
  using services::tools::PcFileService;
  // The one instance of the table: it holds the screenshot run's state.
  services::tools::install_selected_device_provider(access);
  auto s = std::make_shared<services::tools::DeviceSystemService>(std::move(access));
  TRY(t.bind("Adddress2GPS", 1, [s](J a) -> Result<ApiResult> { return s->Adddress2GPS(TRY(arg_string(a, 0))); }));
  TRY(t.bind("CheckDevMode", 0, [s](J) -> Result<ApiResult> { return s->CheckDevMode(); }));
  TRY(t.bind("GetMountedImages", 0, [s](J) -> Result<ApiResult> { return s->GetMountedImages(); }));
  TRY(t.bind_raw("GetScreenshotFlagClose", 0,
                 [s](J) -> Result<nlohmann::ordered_json> { return nlohmann::ordered_json(s->GetScreenshotFlagClose()); }));
  TRY(t.bind("MountedImages", 0, [s](J) -> Result<ApiResult> { return s->MountedImages(); }));
  TRY(t.bind("Reboot", 0, [s](J) -> Result<ApiResult> { return s->Reboot(); }));
  TRY(t.bind("RevealDevMode", 0, [s](J) -> Result<ApiResult> { return s->RevealDevMode(); }));
  TRY(t.bind("SaveScreenshot", 2,
             [s](J a) -> Result<ApiResult> { return s->SaveScreenshot(TRY(arg_int(a, 0)), TRY(arg_int(a, 1))); }));
  TRY(t.bind("ScreenshotListenerClose", 0, [s](J) -> Result<ApiResult> { return s->ScreenshotListenerClose(); }));
  TRY(t.bind("SetDeviceName", 1, [s](J a) -> Result<ApiResult> { return s->SetDeviceName(TRY(arg_string(a, 0))); }));
  TRY(t.bind("SetLocation", 2,
             [s](J a) -> Result<ApiResult> { return s->SetLocation(TRY(arg_string(a, 0)), TRY(arg_string(a, 1))); }));
  TRY(t.bind_raw("SetScreenshotFlagClose", 1, [s](J a) -> Result<nlohmann::ordered_json> {
    s->SetScreenshotFlagClose(TRY(arg_bool(a, 0)));
    return nlohmann::ordered_json(nullptr);
  }));
  TRY(t.bind("StopSimulation", 0, [s](J) -> Result<ApiResult> { return s->StopSimulation(); }));
  TRY(t.bind("WirelessGetting", 0, [s](J) -> Result<ApiResult> { return s->WirelessGetting(); }));
  TRY(t.bind("WirelessSetting", 1, [s](J a) -> Result<ApiResult> { return s->WirelessSetting(TRY(arg_bool(a, 0))); }));
  TRY(t.bind("DeleteScreenshot", 1,
             [](J a) -> Result<ApiResult> { return PcFileService().DeleteScreenshot(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ListPCDir", 1, [](J a) -> Result<ApiResult> { return PcFileService().ListPCDir(TRY(arg_string(a, 0))); }));
  TRY(t.bind("RenameScreenshot", 2, [](J a) -> Result<ApiResult> {
    return PcFileService().RenameScreenshot(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  return {};
}

}  // namespace

Result<void> bind_tool_services(MethodTable& t, services::devices::DeviceAccessPtr access) {
  using services::tools::DeviceFileService;
  TRY(t.bind("CrashReportCollect", 0, [access](J) -> Result<ApiResult> { return DeviceFileService(access).CrashReportCollect(); }));
  TRY(t.bind("CrashReportList", 2, [access](J a) -> Result<ApiResult> {
    return DeviceFileService(access).CrashReportList(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(t.bind("CrashReportRemove", 1,
             [access](J a) -> Result<ApiResult> { return DeviceFileService(access).CrashReportRemove(TRY(arg_strings(a, 0))); }));
  TRY(t.bind("CrashReportSave", 2, [access](J a) -> Result<ApiResult> {
    return DeviceFileService(access).CrashReportSave(TRY(arg_strings(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(t.bind("FileToMobile", 2, [access](J a) -> Result<ApiResult> {
    return DeviceFileService(access).FileToMobile(TRY(arg_string(a, 0)), TRY(arg_strings(a, 1)));
  }));
  TRY(t.bind("FileToPC", 2, [access](J a) -> Result<ApiResult> {
    return DeviceFileService(access).FileToPC(TRY(arg_strings(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(t.bind("ListDir", 1, [access](J a) -> Result<ApiResult> { return DeviceFileService(access).ListDir(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ListDirAfc", 1,
             [access](J a) -> Result<ApiResult> { return DeviceFileService(access).ListDirAfc(TRY(arg_string(a, 0))); }));
  TRY(t.bind("MakeDir", 1, [access](J a) -> Result<ApiResult> { return DeviceFileService(access).MakeDir(TRY(arg_string(a, 0))); }));
  TRY(t.bind("Remove", 1, [access](J a) -> Result<ApiResult> { return DeviceFileService(access).Remove(TRY(arg_strings(a, 0))); }));
  TRY(t.bind("RemoveEmptyDir", 1,
             [access](J a) -> Result<ApiResult> { return DeviceFileService(access).RemoveEmptyDir(TRY(arg_string(a, 0))); }));
  TRY(t.bind("ReportFileView", 1,
             [access](J a) -> Result<ApiResult> { return DeviceFileService(access).ReportFileView(TRY(arg_string(a, 0))); }));
  TRY(bind_system_services(t, std::move(access)));
  return {};
}

}  // namespace tobrin::app
