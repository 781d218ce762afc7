#include "app/powerlog_binding.h"

#include "services/powerlog/powerlog_service.h"

namespace tobrin::app {

Result<void> bind_powerlog_service(MethodTable& table) {
  using J = const nlohmann::json&;
  using services::powerlog::PowerlogService;
  using Dated = core::ApiResult (PowerlogService::*)(const std::string&);
  const std::pair<const char*, Dated> dated[] = {
      {"GetArchiveTimezone", &PowerlogService::GetArchiveTimezone},
      {"GetBatteryUIFromFile", &PowerlogService::GetBatteryUIFromFile},
      {"GetBatteryDetailFromFile", &PowerlogService::GetBatteryDetailFromFile},
      {"GetBatterySaverModeFromFile", &PowerlogService::GetBatterySaverModeFromFile},
      {"GetBatteryShutdownsFromFile", &PowerlogService::GetBatteryShutdownsFromFile},
  };
  for (const auto& [name, method] : dated) {
    TRY(table.bind(name, 1, [method](J args) -> Result<core::ApiResult> {
      PowerlogService service;
      return (service.*method)(TRY(arg_string(args, 0)));
    }));
  }
  TRY(table.bind("ListPLSQLDates", 0, [](J) -> Result<core::ApiResult> { return PowerlogService().ListPLSQLDates(); }));
  using Tables = core::ApiResult (PowerlogService::*)(const std::string&, const std::vector<std::string>&);
  const std::pair<const char*, Tables> raw[] = {
      {"QueryMultiRaw", &PowerlogService::QueryMultiRaw},
      {"QueryMultiRawUserApps", &PowerlogService::QueryMultiRawUserApps},
  };
  for (const auto& [name, method] : raw) {
    TRY(table.bind(name, 2, [method](J args) -> Result<core::ApiResult> {
      PowerlogService service;
      return (service.*method)(TRY(arg_string(args, 0)), TRY(arg_strings(args, 1)));
    }));
  }
  TRY(table.bind("SyncPowerlogs", 0, [](J) -> Result<core::ApiResult> { return PowerlogService().SyncPowerlogs(); }));
  TRY(table.bind("MergeDB", 0, [](J) -> Result<core::ApiResult> { return PowerlogService().MergeDB(); }));
  return table.bind("ListPLSQLDateInfo", 0,
                    [](J) -> Result<core::ApiResult> { return PowerlogService().ListPLSQLDateInfo(); });
}

}  // namespace tobrin::app
