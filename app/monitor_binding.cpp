#include "app/monitor_binding.h"

#include "services/content/chat_replies.h"
#include "services/monitor/record_dirs.h"
#include "unback/wechat/voice.h"

namespace tobrin::app {

namespace {

using J = const nlohmann::json&;
using core::ApiResult;
using services::monitor::MonitorService;

Result<int> arg_kind(J a, std::size_t i) {
  auto v = TRY(arg_int(a, i));
  if (v < INT32_MIN || v > INT32_MAX) return fail("argument " + std::to_string(i + 1) + " is not a listener kind", ErrorKind::kMalformed);
  return static_cast<int>(v);
}

class MonitorWorkArea final : public WorkArea {
 public:
  explicit MonitorWorkArea(std::shared_ptr<MonitorService> m) : monitor_(std::move(m)) {}
  void prune_monitor_records() override { services::monitor::startup_monitor_cleanup(); }
  void clear_voice_cache() override {
    unback::wechat::clear_voice_cache(services::content::wechat_voice_cache_dir());
  }
  void sweep_stale_monitor_dirs() override { services::monitor::sweep_stale_monitor_dirs(); }
  void shutdown_monitor() override { monitor_->shutdown_monitor(); }

 private:
  std::shared_ptr<MonitorService> monitor_;
};

}  // namespace

Result<void> bind_monitor_service(MethodTable& t, std::shared_ptr<MonitorService> m) {
  TRY(t.bind("CloseListeners", 3, [m](J a) -> Result<ApiResult> {
    return m->CloseListeners(TRY(arg_strings(a, 0)), TRY(arg_string(a, 1)), TRY(arg_strings(a, 2)));
  }));
  TRY(t.bind("ExportMonitorFile", 1, [m](J a) -> Result<ApiResult> { return m->ExportMonitorFile(TRY(arg_string(a, 0))); }));
  TRY(t.bind_raw("GetFlagClose", 1, [m](J a) -> Result<nlohmann::ordered_json> { return m->GetFlagClose(TRY(arg_kind(a, 0))); }));
  TRY(t.bind("GetSysmonProcessAttributes", 0, [m](J) -> Result<ApiResult> { return m->GetSysmonProcessAttributes(); }));
  TRY(t.bind("ListenerFlagClose", 1, [m](J a) -> Result<ApiResult> { return m->ListenerFlagClose(TRY(arg_kind(a, 0))); }));
  TRY(t.bind("MonitorRecordSize", 0, [m](J) -> Result<ApiResult> { return m->MonitorRecordSize(); }));
  TRY(t.bind("ScreenshotListener", 2, [m](J a) -> Result<ApiResult> {
    return m->ScreenshotListener(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
  }));
  TRY(t.bind_raw("SetFlagClose", 2, [m](J a) -> Result<nlohmann::ordered_json> {
    m->SetFlagClose(TRY(arg_kind(a, 0)), TRY(arg_bool(a, 1)));
    return nlohmann::ordered_json(nullptr);
  }));
  TRY(t.bind_raw("StartCoreProfileSessionListener", 0,
                [m](J) -> Result<nlohmann::ordered_json> { return envelope_or_null(m->StartCoreProfileSessionListener()); }));
  TRY(t.bind_raw("StartEnergyListener", 1,
                [m](J a) -> Result<nlohmann::ordered_json> { return envelope_or_null(m->StartEnergyListener(TRY(arg_ints(a, 0)))); }));
  TRY(t.bind_raw("StartGPUMonitorListener", 1, [m](J a) -> Result<nlohmann::ordered_json> {
    return envelope_or_null(m->StartGPUMonitorListener(TRY(arg_ints(a, 0))));
  }));
  TRY(t.bind("StartListeners", 2, [m](J a) -> Result<ApiResult> {
    return m->StartListeners(TRY(arg_strings(a, 0)), TRY(arg_ints(a, 1)));
  }));
  TRY(t.bind_raw("StartNetworkMonitorListener", 0,
                [m](J) -> Result<nlohmann::ordered_json> { return envelope_or_null(m->StartNetworkMonitorListener()); }));
  TRY(t.bind_raw("StartSystemMonitorListener", 1, [m](J a) -> Result<nlohmann::ordered_json> {
    return envelope_or_null(m->StartSystemMonitorListener(TRY(arg_bool(a, 0))));
  }));
  TRY(t.bind("TaskScreenshot", 1, [m](J a) -> Result<ApiResult> { return m->TaskScreenshot(TRY(arg_string(a, 0))); }));
  return {};
}

std::shared_ptr<WorkArea> monitor_work_area(std::shared_ptr<MonitorService> monitor) {
  return std::make_shared<MonitorWorkArea>(std::move(monitor));
}

}  // namespace tobrin::app
