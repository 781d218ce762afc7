// Row attribution: names and app identifiers read from the power log itself,
// the map that gives system processes to the one app they served, the rows
// rewritten with it and merged when equal, the node table's names resolved,
// and the test whether a row belongs to a user app. Reads every row of each
// segment's tables (no time window); nothing here fails.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "services/powerlog/app_names.h"
#include "services/powerlog/row_value.h"
#include "services/powerlog/segments.h"

namespace tobrin::services::powerlog {

using IdSet = std::unordered_set<std::string>;
// System key → identifier of the owning app.
using AttributionMap = std::unordered_map<std::string, std::string>;

inline constexpr std::string_view kAllAppsTable = "PLApplicationAgent_EventNone_AllApps";
inline constexpr std::string_view kAppInfoTable = "PLApplicationAgent_EventNone_AppInfo";
inline constexpr std::string_view kGroupTable = "PLCoalitionAgent_EventInterval_CoalitionInterval";
inline constexpr std::string_view kNodeTable = "PLAccountingOperator_EventNone_Nodes";
// Fields added to rows.
inline constexpr std::string_view kReplacedIdKey = "attributedFrom";
inline constexpr std::string_view kResolvedIdKey = "resolvedBundleID";
inline constexpr std::string_view kSystemFlagKey = "isSystem";
inline constexpr std::string_view kUserAppFlagKey = "isUserApp";
// Never part of a row's merge signature.
inline constexpr std::string_view kMergeExcludedKey = "ID";
inline constexpr std::string_view kUnattributedLabelId = "powerlog_system_unattributed";

void add_app_name(NameMap& names, std::string_view key, std::string_view name);
NameMap load_powerlog_app_names(PowerlogQuery& query);
IdSet powerlog_user_app_ids(PowerlogQuery& query);
AttributionMap build_attribution_map(PowerlogQuery& query);
bool attribute_row(Row& row, const AttributionMap& map);
std::vector<Row> attribute_and_merge_rows(std::vector<Row> rows, const AttributionMap& map);
std::string node_row_key(const Row& row);
void resolve_node_names(std::vector<Row>& rows, const AttributionMap& map);
void mark_node_apps(PowerlogQuery& query, std::vector<Row>& rows, const NameMap& names);
bool is_user_app_row(const Row& row, const NameMap& names, const NameMap& powerlog_names);
bool looks_like_app_id(std::string_view key);

}  // namespace tobrin::services::powerlog
