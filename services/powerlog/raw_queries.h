// The rows of named power-log tables for one date, attributed to apps and
// named, as the data-analysis pages ask for them: every row, or with the
// rows of user apps marked (and, for some tables, only those).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "services/powerlog/app_names.h"
#include "services/powerlog/row_value.h"
#include "services/powerlog/segments.h"

namespace tobrin::services::powerlog {

inline constexpr std::string_view kErrInvalidTableName = "powerlog raw query: invalid table name";
inline constexpr std::string_view kErrInvalidUserAppsTableName =
    "powerlog raw query: invalid table name in the user-app query";
inline constexpr std::string_view kKnownAppFlagKey = "isAppBundle";

// Non-empty, ASCII letters, digits and "_" only.
bool is_plain_table_name(std::string_view name);
bool is_user_apps_only_table(std::string_view name);
bool is_window_off_table(std::string_view name);
// The App Store country of a time-zone offset (whole hours, truncated).
std::string app_store_country_for_offset(std::int64_t offset_seconds);

// A row as JSON: NaN and infinite numbers as null, bytes in base64.
nlohmann::ordered_json row_json(const Row& row);

// The rows of each requested table, in the order first requested.
using TableRows = std::vector<std::pair<std::string, std::vector<Row>>>;
nlohmann::ordered_json table_rows_json(const TableRows& tables);

Result<TableRows> query_multi_raw(PowerlogQuery& query, const std::vector<std::string>& tables,
                                  const NameMap* installed);
// With the user-app marks; rows of the user-app-only tables that are no user app's are left out.
Result<TableRows> query_multi_raw_user_apps(PowerlogQuery& query, const std::vector<std::string>& tables,
                                            const NameMap* installed);
// The App Store names of keys (those it knows).
using AppStoreLookup = std::function<std::map<std::string, std::string>(const std::vector<std::string>&)>;
// Sets `appName` from the App Store for rows that have no name of their own.
void fill_app_store_names(TableRows& tables, const AppStoreLookup& lookup);

}  // namespace tobrin::services::powerlog
