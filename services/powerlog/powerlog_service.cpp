/*
 * Answers the analysis pages' calls for the selected device. Each call turns the selection into a
 * store folder, has the listing, query or sync code do the work, and wraps the rows or the error
 * in an ApiResult. Calls for one date share two helpers that open the date's query: one for fixed
 * answers, and one for raw tables that also brings the installed apps' names. The sync calls check
 * the device before they start.
 */
#include "services/powerlog/powerlog_service.h"

#include "base/log.h"
#include "core/data_folders.h"
#include "services/devices/registry.h"
#include "services/devices/session.h"
#include "services/powerlog/archive_timezone.h"
#include "services/powerlog/battery.h"
#include "services/powerlog/catalogue.h"
#include "services/powerlog/installed_names.h"
#include "services/powerlog/raw_queries.h"
#include "services/powerlog/segments.h"
#include "services/powerlog/sync.h"

namespace tobrin::services::powerlog {

// Only builds the path; whether the folder exists is left to the code that reads it.
Result<std::filesystem::path> selected_device_folder(const devices::DeviceAccess& access) {
  auto device = access.selection().selected_device();
  if (!device) return fail(std::string(devices::kErrNoDeviceSelected), ErrorKind::kNotFound);
  // The UDID names a folder: one plain path element only.
  const std::string& udid = device->udid;
  // The separator test alone would let "." and ".." through, and those would name the data folder
  // itself or its parent.
  if (udid.empty() || udid == "." || udid == ".." || udid.find_first_of("/\\") != std::string::npos)
    return fail("powerlog: unusable device identifier", ErrorKind::kMalformed);
  return std::filesystem::path(core::powerlog_dir()) / udid;
}

core::ApiResult PowerlogService::ListPLSQLDates() {
  auto folder = selected_device_folder(*access_);
  if (!folder) return core::error_result(folder.error());
  auto dates = list_dates(*folder);
  if (!dates) return core::error_result(dates.error());
  log::info("powerlog: dates listed", {{"count", std::to_string(dates->size())}});
  return core::ok(nlohmann::ordered_json(*dates));
}

core::ApiResult PowerlogService::ListPLSQLDateInfo() {
  auto folder = selected_device_folder(*access_);
  if (!folder) return core::error_result(folder.error());
  auto rows = list_date_info(*folder);
  if (!rows) return core::error_result(rows.error());
  // Starts as an array so that no rows would give [] and not null. The ordered type keeps the keys
  // in the order written here.
  auto out = nlohmann::ordered_json::array();
  for (const auto& r : *rows)
    out.push_back({{"archiveDate", r.archive_date}, {"dataMin", r.data_min}, {"dataMax", r.data_max}});
  return core::ok(std::move(out));
}

namespace {
// Opens the date's context, answers from it, and releases it (databases, then the read lock) on return.
template <class F>
core::ApiResult on_date(const devices::DeviceAccess& access, const std::string& date, F answer) {
  // The folder goes in as a function, so the selection is read when open_query_for_date calls it.
  auto query = open_query_for_date([&] { return selected_device_folder(access); }, date);
  if (!query) return core::error_result(query.error());
  // The answer must own its data, because the query is released when this function returns.
  auto data = answer(**query);
  // An answer that is already JSON text is passed on as text; other types go out as a JSON tree.
  if constexpr (std::is_same_v<decltype(data), JsonText>) {
    return core::ok_text(std::move(data));
  } else {
    return core::ok(std::move(data));
  }
}
}  // namespace

// For a day spent at UTC+9 the answer has offset 32400 and a window from 1714489200 to 1714575599,
// which is 86,399 seconds later: the last second of the day is included.
core::ApiResult PowerlogService::GetArchiveTimezone(const std::string& date) {
  return on_date(*access_, date, [](PowerlogQuery& q) { return archive_timezone_json(q); });
}

core::ApiResult PowerlogService::GetBatteryUIFromFile(const std::string& date) {
  return on_date(*access_, date, [](PowerlogQuery& q) { return battery_level_rows(q); });
}

core::ApiResult PowerlogService::GetBatteryDetailFromFile(const std::string& date) {
  return on_date(*access_, date, [](PowerlogQuery& q) { return battery_detail_rows(q); });
}

core::ApiResult PowerlogService::GetBatterySaverModeFromFile(const std::string& date) {
  return on_date(*access_, date, [](PowerlogQuery& q) { return low_power_mode_rows(q); });
}

core::ApiResult PowerlogService::GetBatteryShutdownsFromFile(const std::string& date) {
  return on_date(*access_, date, [&](PowerlogQuery& q) {
    // The look-ahead reads later files of the selected device; without one it adds nothing.
    auto folder = selected_device_folder(*access_);
    return shutdown_events(q, folder ? *folder : std::filesystem::path(), date);
  });
}

namespace {
template <class Read>
core::ApiResult raw_query(const devices::DeviceAccess& access, const std::string& date,
                          const std::vector<std::string>& tables, Read read) {
  // Comes before any look at the device or the date, so an empty request succeeds even with
  // nothing selected.
  if (tables.empty()) return core::ok(nlohmann::ordered_json::object());
  // Without the installed apps the power log's own names serve.
  auto installed = cached_user_app_names(access);
  // Opened only after the device was asked for its apps, so the store's read lock is not held
  // during that exchange.
  auto query = open_query_for_date([&] { return selected_device_folder(access); }, date);
  if (!query) return core::error_result(query.error());
  // The query is handed over so that the reader can release it early. The names go as a bare
  // pointer, which stays valid because the shared pointer here outlives the call, even if the
  // cache is reset meanwhile.
  return read(std::move(*query), installed ? installed->get() : nullptr);
}
}  // namespace

// The query lives until the reader returns, since nothing here waits on the network after the rows
// are read.
core::ApiResult PowerlogService::QueryMultiRaw(const std::string& date, const std::vector<std::string>& tables) {
  return raw_query(*access_, date, tables, [&](std::unique_ptr<PowerlogQuery> q, const NameMap* installed) {
    auto rows = query_multi_raw(*q, tables, installed);
    if (!rows) return core::error_result(rows.error());
    return core::ok(table_rows_json(*rows));
  });
}

core::ApiResult PowerlogService::QueryMultiRawUserApps(const std::string& date, const std::vector<std::string>& tables) {
  return raw_query(*access_, date, tables, [&](std::unique_ptr<PowerlogQuery> q, const NameMap* installed) {
    auto rows = query_multi_raw_user_apps(*q, tables, installed);
    if (!rows) return core::error_result(rows.error());
    std::string country;
    // Without a recorded zone the country stays empty and the App Store's current country is left
    // as it was. An offset of 28800, for example, selects "cn".
    if (q->zone_found) {
      country = app_store_country_for_offset(q->zone_offset_sec);
      app_store_.use_country(country);
    }
    // The store is let go before the network lookup, so no sync waits for it.
    q.reset();
    // The query is gone by now, so the rows must not refer to it; only they and the country are
    // used from here on.
    fill_app_store_names(*rows, [&](const std::vector<std::string>& keys) { return app_store_.names(keys, country); });
    return core::ok(table_rows_json(*rows));
  });
}

core::ApiResult PowerlogService::SyncPowerlogs() {
  if (auto r = access_->require_device(); !r)
    return core::error_result(r.error());  // the page's device, before any I/O
  auto device = access_->selection().selected_device();
  // The selection is read a second time after require_device and may have become empty in between.
  if (!device) return core::error_result(Error(std::string(devices::kErrNoDeviceSelected)));
  return sync_powerlogs_single_flight(*access_, device->udid);
}

// Makes the same two checks as SyncPowerlogs but calls the sync directly, so it does not join a
// run already under way for the device.
core::ApiResult PowerlogService::MergeDB() {
  if (auto r = access_->require_device(); !r) return core::error_result(r.error());
  auto device = access_->selection().selected_device();
  if (!device) return core::error_result(Error(std::string(devices::kErrNoDeviceSelected)));
  return sync_powerlogs_for_device(*access_, device->udid);
}

}  // namespace tobrin::services::powerlog
