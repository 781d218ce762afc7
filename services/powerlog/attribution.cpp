/*
 * Works out which app a power log row belongs to. Names and coalition members are gathered over
 * all segments into maps with text keys; the row functions then use those maps to rewrite
 * identifiers, merge rows that became equal and flag system and user-app nodes. For nodes the
 * order matters: mark_node_apps resolves the names first, because its flags depend on the resolved
 * identifier. SQL failures leave a map smaller or empty instead of being reported, so the callers
 * see less attribution, not an error.
 */
#include "services/powerlog/attribution.h"

#include <algorithm>
#include <map>
#include <set>

#include "base/strings.h"
#include "i18n/catalogue.h"
#include "services/powerlog/app_names.h"
#include "services/powerlog/query_engine.h"

namespace tobrin::services::powerlog {

namespace {

// Matched as plain substrings against a lower-cased key, so an entry with a capital letter would
// never match.
constexpr std::string_view kNonAppFragments[] = {
    "webkit", ".agent.", "prewarm", ".extension", "xpc.service", "notificationservice", "trackingauthorization",
    ".framework", ".plugin", ".daemon", "widgetkit", "launchd", ".helper"};
// The same three kinds are written out in the SQL of powerlog_user_app_ids; a change here has to
// be made there as well.
constexpr std::int64_t kUsedAppKinds[] = {3, 4, 101};
// The alias step: the browser's identifier also answers to its process names.
constexpr std::string_view kAliasedKey = "com.apple.mobilesafari";
constexpr std::string_view kAliasKeys[] = {"safari", "mobilesafari"};
constexpr std::string_view kNodeSecondKey = "NodeType";

std::string q(std::string_view table) { return sqlite::quote_identifier(table); }

std::string text_at(const sqlite::Statement& st, int c) {
  return st.column_is_null(c) ? "" : st.column_text(c);
}

// The integer of a one-row count query; 0 on any failure.
std::int64_t count_of(sqlite::Database& db, const std::string& sql, std::string_view param = {}) {
  auto st = db.prepare(sql);
  if (!st) return 0;
  if (!param.empty() && !st->bind(1, param)) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->column_int64(0);
}

// Runs `sql` and hands each row to `each`; a failed statement stops quietly.
template <class F>
void each_row(sqlite::Database& db, const std::string& sql, F each) {
  // A missing table ends here. An error in the middle of the rows looks like their end, and the
  // rows already handed over stay in effect.
  auto st = db.prepare(sql);
  if (!st) return;
  for (;;) {
    auto more = st->step();
    if (!more || !*more) return;
    each(*st);
  }
}

std::string text_of(const Row& row, std::string_view column) {
  auto it = row.find(std::string(column));
  return it == row.end() ? "" : value_as_text(it->second);
}

void set(Row& row, std::string_view key, RowValue v) { row.insert_or_assign(std::string(key), std::move(v)); }

}  // namespace

// The first name for a key wins, so the order of calls sets the priority. Keys are trimmed and
// lower-cased; a blank key is ignored and a blank name becomes the key itself.
void add_app_name(NameMap& names, std::string_view key, std::string_view name) {
  std::string k = ascii_lower(trim(key));
  std::string n(trim(name));
  if (k.empty() || names.contains(k)) return;
  if (n.empty()) n = k;
  names.emplace(std::move(k), std::move(n));
}

// Three steps in order of priority: the app table of every segment, the browser's aliases, then
// further executables. The last step can only point to identifiers already named, so it must come
// after the first has seen all segments.
NameMap load_powerlog_app_names(PowerlogQuery& query) {
  NameMap names;
  const std::string apps = q(kAllAppsTable);
  for (auto& seg : query.segments) {
    if (count_of(seg.db, "SELECT count(*) FROM " + apps) <= 0) continue;
    each_row(seg.db, "SELECT AppBundleId, AppName, AppExecutable, AppType FROM " + apps, [&](sqlite::Statement& st) {
      if (st.column_count() < 4 || st.column_is_null(3) || st.column_type(3) != sqlite::Statement::Type::kInteger) return;
      std::int64_t kind = st.column_int64(3);
      if (std::find(std::begin(kUsedAppKinds), std::end(kUsedAppKinds), kind) == std::end(kUsedAppKinds)) return;
      std::string id = text_at(st, 0), display = text_at(st, 1), second = text_at(st, 2);
      std::string name(trim(display));
      // Falls back from the display name to the executable and then to the identifier: an app
      // without a display name whose executable is TwoExe is named TwoExe.
      if (name.empty()) name = trim(second);
      if (name.empty()) name = trim(id);
      add_app_name(names, id, name);
      add_app_name(names, second, name);
    });
  }
  if (auto it = names.find(std::string(kAliasedKey)); it != names.end()) {
    std::string name = it->second;
    for (auto alias : kAliasKeys) add_app_name(names, alias, name);
  }
  const std::string info = q(kAppInfoTable);
  for (auto& seg : query.segments) {
    if (count_of(seg.db, "SELECT count(*) FROM " + info) <= 0) continue;
    each_row(seg.db, "SELECT Executable, BundleID FROM " + info, [&](sqlite::Statement& st) {
      std::string alias = text_at(st, 0), target = ascii_lower(trim(text_at(st, 1)));
      if (auto it = names.find(target); it != names.end()) add_app_name(names, alias, it->second);
    });
  }
  return names;
}

IdSet powerlog_user_app_ids(PowerlogQuery& query) {
  IdSet ids;
  for (auto& seg : query.segments) {
    each_row(seg.db, "SELECT AppBundleId FROM " + q(kAllAppsTable) + " WHERE AppType IN (3, 4, 101)",
             [&](sqlite::Statement& st) {
               if (st.column_type(0) != sqlite::Statement::Type::kText) return;
               std::string v = st.column_text(0);
               if (is_system_key(v)) return;
               // An empty identifier would mark every row that names no app.
               if (std::string k = ascii_lower(trim(v)); !k.empty()) ids.insert(std::move(k));
             });
  }
  return ids;
}

// Maps a system key to an app only if every group that pairs it with apps names the same single,
// known owner. Members are collected over all segments before judging, as one group's app and
// system members may lie in different segments.
AttributionMap build_attribution_map(PowerlogQuery& query) {
  std::set<std::string> known;
  std::map<std::int64_t, std::set<std::string>> app_members, system_members;
  for (auto& seg : query.segments) {
    each_row(seg.db, "SELECT AppBundleId FROM " + q(kAllAppsTable), [&](sqlite::Statement& st) {
      if (!st.column_is_null(0)) known.insert(std::string(trim(st.column_text(0))));
    });
    if (count_of(seg.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", kGroupTable) <= 0)
      continue;
    each_row(seg.db, "SELECT CoalitionID, BundleId FROM " + q(kGroupTable), [&](sqlite::Statement& st) {
      if (st.column_type(0) != sqlite::Statement::Type::kInteger || st.column_type(1) != sqlite::Statement::Type::kText)
        return;
      std::string member(trim(st.column_text(1)));
      if (member.empty()) return;
      (is_system_key(member) ? system_members : app_members)[st.column_int64(0)].insert(std::move(member));
    });
  }
  AttributionMap map;
  std::set<std::string> conflicting;
  for (const auto& [id, systems] : system_members) {
    auto apps = app_members.find(id);
    // A group without an app member says nothing about the owner and raises no conflict.
    if (apps == app_members.end() || apps->second.empty()) continue;
    std::string owner;
    // With two apps, or one that the app table does not list, the owner stays empty and the
    // group's system keys count as conflicting.
    if (apps->second.size() == 1 && known.contains(*apps->second.begin())) owner = *apps->second.begin();
    for (const auto& k : systems) {
      auto it = map.find(k);
      // Conflicts are remembered and erased after the loop. Erasing at once would let a later
      // group bring the key back: owners A, B, B would end as B.
      if (owner.empty() || (it != map.end() && it->second != owner)) conflicting.insert(k);
      map[k] = owner;
    }
  }
  for (const auto& k : conflicting) map.erase(k);
  return map;
}

bool attribute_row(Row& row, const AttributionMap& map) {
  if (map.empty()) return false;
  bool changed = false;
  for (auto column : kAttributionColumns) {
    auto it = row.find(std::string(column));
    if (it == row.end()) continue;
    // The lookup is exact apart from outer blanks: the map keeps the case of its keys, unlike the
    // name maps.
    std::string s(trim(value_as_text(it->second)));
    auto owner = map.find(s);
    if (owner == map.end()) continue;
    it->second = owner->second;
    set(row, kReplacedIdKey, s);
    changed = true;
  }
  return changed;
}

std::vector<Row> attribute_and_merge_rows(std::vector<Row> rows, const AttributionMap& map) {
  bool changed = false;
  for (auto& r : rows) changed = attribute_row(r, map) || changed;
  // Rows that were equal from the start are left alone unless at least one row in the list was
  // rewritten.
  if (!changed) return rows;
  std::vector<Row> out;
  std::unordered_map<std::string, std::size_t> at;
  for (auto& r : rows) {
    // Keys come sorted from the map; null differs from the empty text.
    std::string sig;
    for (const auto& [k, v] : r) {
      // The ID differs between rows that are otherwise equal and would prevent each merge.
      if (k == kMergeExcludedKey) continue;
      std::size_t from = sig.size();
      sig += k;
      // Escapes only the part just added, so a "|" or "=" inside a value cannot pass for a
      // separator.
      escape_key_part(sig, from);
      sig += '=';
      from = sig.size();
      sig += value_as_text(v);
      escape_key_part(sig, from);
      sig += std::holds_alternative<std::monostate>(v) ? "\x01|" : "|";
    }
    auto [it, first] = at.try_emplace(sig, out.size());
    if (first) {
      out.push_back(std::move(r));
    } else if (r.contains(std::string(kMergeMarkerKey))) {
      // The later row takes over the first one's position, so the order of the output does not
      // change.
      out[it->second] = std::move(r);
    }
  }
  return out;
}

std::string node_row_key(const Row& row) {
  std::string key = text_of(row, "ID");
  escape_key_part(key, 0);
  key += '|';
  const std::size_t from = key.size();
  key += text_of(row, kNodeSecondKey);
  escape_key_part(key, from);
  return key;
}

// Two passes, since a row's named sibling may come after it. A sibling with the same ID and node
// type goes before the attribution map; a system name that neither resolves gets the localized
// label.
void resolve_node_names(std::vector<Row>& rows, const AttributionMap& map) {
  std::unordered_map<std::string, std::string> named;
  for (const auto& r : rows) {
    std::string name(trim(text_of(r, "Name")));
    if (!name.empty() && !is_system_key(name)) named[node_row_key(r)] = name;
  }
  for (auto& r : rows) {
    std::string name(trim(text_of(r, "Name")));
    if (!is_system_key(name)) continue;
    std::string resolved;
    if (auto it = named.find(node_row_key(r)); it != named.end()) resolved = it->second;
    if (resolved.empty()) {
      if (auto it = map.find(name); it != map.end()) resolved = it->second;
    }
    if (resolved.empty()) {
      set(r, kAppNameKey, i18n::localize(kUnattributedLabelId));
    } else {
      set(r, kResolvedIdKey, resolved);
    }
  }
}

void mark_node_apps(PowerlogQuery& query, std::vector<Row>& rows, const NameMap& names) {
  resolve_node_names(rows, build_attribution_map(query));
  NameMap powerlog_names = load_powerlog_app_names(query);
  NameMap working = names;
  // emplace keeps existing entries, so the caller's names win over those from the log.
  for (const auto& [k, v] : powerlog_names) working.emplace(k, v);
  for (auto& r : rows) {
    std::string id = text_of(r, kResolvedIdKey);
    if (id.empty()) id = trim(text_of(r, "Name"));
    if (is_system_key(id)) {
      set(r, kSystemFlagKey, true);
      continue;
    }
    if (id.empty()) continue;
    // Puts the resolved identifier where the identity lookup finds it; the node row itself may
    // still hold the system name.
    Row probe{{std::string(kIdentityColumns[0]), id}};
    if (!is_user_app_row(probe, working, powerlog_names)) continue;
    set(r, kUserAppFlagKey, true);
    if (auto n = installed_name_for_key(id, working); !n.empty()) set(r, kAppNameKey, n);
  }
}

bool is_user_app_row(const Row& row, const NameMap& names, const NameMap& powerlog_names) {
  std::string id = row_app_identifier(row);
  if (id.empty() || is_system_key(id)) return false;
  std::string k = ascii_lower(trim(id));
  if (powerlog_names.contains(k) || names.contains(k)) return true;
  for (const auto& [n, name] : names) {
    // The dot keeps the match on a whole component: com.example.app covers com.example.app.widget
    // but not com.example.application.
    if (k.size() > n.size() && k.starts_with(n) && k[n.size()] == '.') return true;
  }
  return looks_like_app_id(k);
}

bool looks_like_app_id(std::string_view key) {
  if (std::count(key.begin(), key.end(), '.') < 2) return false;
  return std::none_of(std::begin(kNonAppFragments), std::end(kNonAppFragments),
                      [&](std::string_view f) { return key.find(f) != std::string_view::npos; });
}

}  // namespace tobrin::services::powerlog
