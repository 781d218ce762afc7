/*
 * Reads named tables through a PowerlogQuery, credits their rows to apps, names them and turns the
 * result into JSON. Both query functions take a similar path for each table: check the name, fetch
 * the rows, attribute and merge them (the node table is resolved in place instead), attach names
 * and store the list. The user-app variant also marks rows and filters some tables.
 * fill_app_store_names is a separate later pass over finished tables, and the JSON functions read
 * rows without changing them.
 */
#include "services/powerlog/raw_queries.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/base64.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "services/powerlog/app_names.h"
#include "services/powerlog/attribution.h"
#include "services/powerlog/query_engine.h"

namespace tobrin::services::powerlog {

namespace {

// Tables without a time of their own: read whole.
constexpr std::string_view kWindowOffTables[] = {kNodeTable, kAllAppsTable};
// In these tables query_multi_raw_user_apps drops the rows that are no user app's; in other tables
// such rows stay, without the user-app mark. The match is exact, including case.
constexpr std::string_view kUserAppsOnlyTables[] = {
    "PLApplicationAgent_EventForward_Application",
    "PLAppTimeService_Aggregate_AppRunTime",
    "PLProcessNetworkAgent_EventInterval_UsageDiff",
    "PLProcessNetworkAgent_EventBackward_NetworkBitmap",
    "PLSpringBoardAgent_Aggregate_SBNotifications_Aggregate",
    "PLCoalitionAgent_EventInterval_CoalitionInterval",
    "PLLocationAgent_EventForward_ClientStatus",
    "PLCameraAgent_EventForward_Camera",
    "PLAudioAgent_EventForward_NowPlaying",
    "PLVideoAgent_EventForward_Video",
};

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The call's name map: the installed names, completed by the power log's.
NameMap call_names(const NameMap* installed, const NameMap& powerlog) {
  NameMap names = installed ? *installed : NameMap{};
  // emplace leaves an existing key alone, so the installed name wins: installed {a: X} with the
  // log's {a: Y, b: Z} gives a: X, b: Z.
  for (const auto& [k, v] : powerlog) names.emplace(k, v);
  return names;
}

// A table requested twice keeps its first position and takes the later rows, so A, B, A gives two
// entries, A then B.
void store(TableRows& out, const std::string& table, std::vector<Row> rows) {
  auto it = std::find_if(out.begin(), out.end(), [&](const auto& t) { return t.first == table; });
  if (it == out.end()) {
    out.emplace_back(table, std::move(rows));
  } else {
    it->second = std::move(rows);
  }
}

nlohmann::ordered_json value_json(const RowValue& v) {
  struct {
    nlohmann::ordered_json operator()(std::monostate) const { return nullptr; }
    nlohmann::ordered_json operator()(std::int64_t i) const { return i; }
    nlohmann::ordered_json operator()(double d) const {
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    // The JSON library's dump() throws on invalid UTF-8 by default, so one damaged text would
    // otherwise cost the whole answer.
    nlohmann::ordered_json operator()(const std::string& s) const { return to_valid_utf8(s); }
    nlohmann::ordered_json operator()(const BlobValue& b) const {
      return base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(b.bytes.data()), b.bytes.size()));
    }
    nlohmann::ordered_json operator()(bool b) const { return b; }
  } visit;
  return std::visit(visit, v);
}

}  // namespace

bool is_plain_table_name(std::string_view name) {
  // Explicit ranges keep the test independent of the locale, and bytes of 0x80 and above match
  // none of them whether char is signed or not.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

bool is_user_apps_only_table(std::string_view name) { return listed(kUserAppsOnlyTables, name); }
bool is_window_off_table(std::string_view name) { return listed(kWindowOffTables, name); }

std::string app_store_country_for_offset(std::int64_t offset_seconds) {
  // Integer division truncates towards zero: 19800 gives 5 and "in", while -1800 gives 0 and "gb",
  // just as 1800 does.
  switch (offset_seconds / 3600) {
    case 8: return "cn";
    case 9: return "jp";
    case 5:
    case 6: return "in";
    case 0: return "gb";
    case 1:
    case 2:
    case 3: return "de";
    default: return "us";
  }
}

nlohmann::ordered_json row_json(const Row& row) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [k, v] : row) out[to_valid_utf8(k)] = value_json(v);
  return out;
}

nlohmann::ordered_json table_rows_json(const TableRows& tables) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, rows] : tables) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& r : rows) list.push_back(row_json(r));
    // The table name goes in unrepaired, since the query functions admit only ASCII names.
    out[name] = std::move(list);
  }
  return out;
}

Result<TableRows> query_multi_raw(PowerlogQuery& query, const std::vector<std::string>& tables,
                                  const NameMap* installed) {
  TableRows out;
  NameMap names = call_names(installed, load_powerlog_app_names(query));
  // Built at the first table that needs it and then shared, so a request for the node table alone
  // never builds it.
  std::optional<AttributionMap> attribution;
  for (const auto& table : tables) {
    // Names are checked as the loop reaches them, so a bad one also discards the tables already
    // read.
    if (!is_plain_table_name(table)) return fail(std::string(kErrInvalidTableName), ErrorKind::kMalformed);
    auto rows = query_table(query, table, !is_window_off_table(table));
    // The node table keeps its own names; its system nodes are resolved below.
    if (table != kNodeTable) {
      if (!attribution) attribution = build_attribution_map(query);
      rows = attribute_and_merge_rows(std::move(rows), *attribution);
    }
    // Naming follows attribution, which can change a row's app: a WebKit row credited to com.game
    // must get the game's name.
    for (auto& r : rows) attach_app_name(r, names);
    if (table == kNodeTable) mark_node_apps(query, rows, names);
    store(out, table, std::move(rows));
  }
  return out;
}

Result<TableRows> query_multi_raw_user_apps(PowerlogQuery& query, const std::vector<std::string>& tables,
                                            const NameMap* installed) {
  TableRows out;
  // Kept apart from the merged map because is_user_app_row takes both.
  NameMap powerlog_names = load_powerlog_app_names(query);
  NameMap names = call_names(installed, powerlog_names);
  IdSet user_ids = powerlog_user_app_ids(query);
  if (installed) {
    for (const auto& [k, v] : *installed) {
      // Only dotted keys count as app identifiers here; an installed key such as "Game" adds
      // nothing to the set.
      if (k.find('.') != std::string::npos) user_ids.insert(k);
    }
  }
  AttributionMap attribution = build_attribution_map(query);
  for (const auto& table : tables) {
    if (!is_plain_table_name(table)) return fail(std::string(kErrInvalidUserAppsTableName), ErrorKind::kMalformed);
    auto rows = query_table(query, table, !is_window_off_table(table));
    if (table == kNodeTable) {
      mark_node_apps(query, rows, names);
    } else {
      rows = attribute_and_merge_rows(std::move(rows), attribution);
    }
    bool only = is_user_apps_only_table(table);
    std::vector<Row> kept;
    for (auto& r : rows) {
      // This mark needs the exact identifier in user_ids, whereas the user-app mark below is
      // decided by is_user_app_row. A row can therefore have the second without the first.
      if (user_ids.contains(ascii_lower(row_app_identifier(r)))) r.insert_or_assign(std::string(kKnownAppFlagKey), true);
      attach_app_name(r, names);
      if (is_user_app_row(r, names, powerlog_names)) {
        r.insert_or_assign(std::string(kUserAppFlagKey), true);
        kept.push_back(std::move(r));
      } else if (!only) {
        kept.push_back(std::move(r));
      }
    }
    store(out, table, std::move(kept));
  }
  return out;
}

void fill_app_store_names(TableRows& tables, const AppStoreLookup& lookup) {
  // The set makes the lookup ask once for each key, however many rows share it.
  std::set<std::string> keys;
  for (const auto& [name, rows] : tables) {
    for (const auto& r : rows) {
      if (auto [key, found] = unresolved_app_key(r); found) keys.insert(key);
    }
  }
  if (keys.empty()) return;
  auto answer = lookup(std::vector<std::string>(keys.begin(), keys.end()));
  if (answer.empty()) return;
  for (auto& [name, rows] : tables) {
    for (auto& r : rows) {
      // The key is worked out again from the row, so an answer for some other key cannot rename a
      // row that already has a name.
      auto [key, found] = unresolved_app_key(r);
      if (!found) continue;
      auto it = answer.find(key);
      // A blank answer leaves the row as it was; otherwise the name is stored untrimmed.
      if (it != answer.end() && !trim(it->second).empty()) r.insert_or_assign(std::string(kAppNameKey), it->second);
    }
  }
}

}  // namespace tobrin::services::powerlog
