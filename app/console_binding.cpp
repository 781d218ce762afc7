#include "app/console_binding.h"

namespace tobrin::app {

namespace {

using J = const nlohmann::json&;
using core::ApiResult;
using services::console::ConsoleLogService;

}  // namespace

Result<void> bind_console_log_service(MethodTable& t, std::shared_ptr<ConsoleLogService> c) {
  TRY(t.bind("ChangeKeyOrPid", 2, [c](J a) -> Result<ApiResult> {
    return c->ChangeKeyOrPid(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(t.bind("ExportLog", 1, [c](J a) -> Result<ApiResult> { return c->ExportLog(TRY(arg_string(a, 0))); }));
  TRY(t.bind_raw("GetMiniProgramId", 1,
                [c](J a) -> Result<nlohmann::ordered_json> { return envelope_or_null(c->GetMiniProgramId(TRY(arg_int(a, 0)))); }));
  TRY(t.bind("LogListenerClose", 0, [c](J) -> Result<ApiResult> { return c->LogListenerClose(); }));
  TRY(t.bind("MiniProgramIdListenerClose", 0, [c](J) -> Result<ApiResult> { return c->MiniProgramIdListenerClose(); }));
  TRY(t.bind_raw("StartConsoleListener", 4, [c](J a) -> Result<nlohmann::ordered_json> {
    return envelope_or_null(c->StartConsoleListener(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                                    TRY(arg_bool(a, 3))));
  }));
  return {};
}

}  // namespace tobrin::app
