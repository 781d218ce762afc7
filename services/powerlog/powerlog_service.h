// PowerlogService: the bound methods of the data-analysis pages that read the
// store of the selected device.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "core/api_result.h"
#include "services/devices/device_access.h"

namespace tobrin::services::powerlog {

// The store folder of the selected device; "no device selected" when none is.
Result<std::filesystem::path> selected_device_folder(const devices::DeviceAccess& access);

// What the user-app rows ask of the App Store: `use_country` makes the
// archive's country the one later look-ups use; `names` answers the names
// of apps by identifier in a country (none for an app it does not know).
struct AppStoreNames {
  std::function<void(const std::string& country)> use_country;
  std::function<std::map<std::string, std::string>(const std::vector<std::string>& ids, const std::string& country)>
      names;
};

class PowerlogService {
 public:
  PowerlogService(devices::DeviceAccessPtr access, AppStoreNames app_store)
      : access_(std::move(access)), app_store_(std::move(app_store)) {}

  // Dates with data, ascending.
  core::ApiResult ListPLSQLDates();
  // One {archiveDate, dataMin, dataMax} per store file, in name order.
  core::ApiResult ListPLSQLDateInfo();
  // The device's zone, the day window and the plugged-time rule of a date.
  core::ApiResult GetArchiveTimezone(const std::string& date);
  // The battery page's series of a date.
  core::ApiResult GetBatteryUIFromFile(const std::string& date);
  core::ApiResult GetBatteryDetailFromFile(const std::string& date);
  core::ApiResult GetBatterySaverModeFromFile(const std::string& date);
  core::ApiResult GetBatteryShutdownsFromFile(const std::string& date);
  // The rows of the named tables of a date, attributed to apps and named.
  core::ApiResult QueryMultiRaw(const std::string& date, const std::vector<std::string>& tables);
  // The same with user apps marked (some tables keep only theirs), the App
  // Store country set from the archive's zone and App Store names filled in.
  core::ApiResult QueryMultiRawUserApps(const std::string& date, const std::vector<std::string>& tables);
  // Pulls the selected device's archives into its store (one run per device);
  // fails when afterwards no usable database is there.
  core::ApiResult SyncPowerlogs();
  // The same sync without the flight, the name-cache reset or the check.
  core::ApiResult MergeDB();

 private:
  devices::DeviceAccessPtr access_;
  AppStoreNames app_store_;
};

}  // namespace tobrin::services::powerlog
