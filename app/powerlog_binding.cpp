#include "app/powerlog_binding.h"

#include <map>

#include "services/apps/app_store.h"
#include "services/powerlog/powerlog_service.h"

namespace tobrin::app {

namespace {

// The app pages' App Store: the country a power log's zone gives is the one
// their later look-ups use.
services::powerlog::AppStoreNames app_store_names() {
  return {[](const std::string& country) { services::apps::set_app_store_country(country); },
          [](const std::vector<std::string>& ids, const std::string& country) {
            std::map<std::string, std::string> names;
            for (auto& [id, info] : services::apps::lookup_app_store_batch(ids, false, country)) names[id] = info.name;
            return names;
          }};
}

}  // namespace

Result<void> bind_powerlog_service(MethodTable& table, services::devices::DeviceAccessPtr access) {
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
    TRY(table.bind(name, 1, [method, access](J args) -> Result<core::ApiResult> {
      PowerlogService service(access, app_store_names());
      return (service.*method)(TRY(arg_string(args, 0)));
    }));
  }
  TRY(table.bind("ListPLSQLDates", 0, [access](J) -> Result<core::ApiResult> { return PowerlogService(access, app_store_names()).ListPLSQLDates(); }));
  using Tables = core::ApiResult (PowerlogService::*)(const std::string&, const std::vector<std::string>&);
  const std::pair<const char*, Tables> raw[] = {
      {"QueryMultiRaw", &PowerlogService::QueryMultiRaw},
      {"QueryMultiRawUserApps", &PowerlogService::QueryMultiRawUserApps},
  };
  for (const auto& [name, method] : raw) {
    TRY(table.bind(name, 2, [method, access](J args) -> Result<core::ApiResult> {
      PowerlogService service(access, app_store_names());
      return (service.*method)(TRY(arg_string(args, 0)), TRY(arg_strings(args, 1)));
    }));
  }
  TRY(table.bind("SyncPowerlogs", 0, [access](J) -> Result<core::ApiResult> { return PowerlogService(access, app_store_names()).SyncPowerlogs(); }));
  TRY(table.bind("MergeDB", 0, [access](J) -> Result<core::ApiResult> { return PowerlogService(access, app_store_names()).MergeDB(); }));
  return table.bind("ListPLSQLDateInfo", 0,
                    [access](J) -> Result<core::ApiResult> { return PowerlogService(access, app_store_names()).ListPLSQLDateInfo(); });
}

}  // namespace tobrin::app
