/*
 * Finds a display name for a power-log row and writes it into the row. attach_app_name takes the
 * row's key from its identity columns, then tries the installed apps, the built-in tables and name
 * prefixes, a general system label and at last the key itself. unresolved_app_key reads that
 * result back to tell whether a better name is still wanted. The tables are parsed once on first
 * use and shared by the lookups, which pick the language at each call.
 */
#include "services/powerlog/app_names.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "i18n/catalogue.h"

namespace tobrin::services::powerlog {

namespace {

// These three prefixes are compared with lower-cased text, so they must stay in lower case.
// kDerivedPrefix further down is matched with its case as written.
constexpr std::string_view kVendorPrefix = "com.apple.";
constexpr std::string_view kOverridePrefix = "com.apple.";
constexpr std::string_view kStripPrefix = "com.apple.";
constexpr std::string_view kStripCharacters = " \t\r\n_-";
constexpr std::string_view kDerivedPrefix = "Derived:";
constexpr std::string_view kDerivedLabelEn = "Derived: ";
constexpr std::string_view kDerivedLabelZh = "派生：";
constexpr std::string_view kBarePrefix = "kernel";
constexpr std::string_view kGatedPrefixes[] = {"nano", "health"};

struct LocalizedAppName {
  std::string zh;
  std::string en;
  // Chosen at each call, so a change of language takes effect without rebuilding the tables.
  const std::string& current() const { return i18n::is_english() ? en : zh; }
};

// The maps keep the first of two lines with the same key. The prefixes stay a vector because their
// order in the text decides which one matches first.
struct NameTables {
  std::unordered_map<std::string, LocalizedAppName> override_names, primary, secondary;
  std::vector<std::pair<std::string, LocalizedAppName>> prefixes;
};

const NameTables& tables() {
  static const NameTables t = [] {
    NameTables out;
    for (std::string_view line : split(app_name_table_text(), '\n')) {
      if (line.empty() || line.front() == '#') continue;
      auto f = split(line, '\t');
      // A line is kind, key, Chinese name, English name, split by tabs; any other field count is
      // skipped. Keys are stored as written, so they must already have the form
      // app_name_lookup_key gives, or no lookup finds them.
      if (f.size() != 4) continue;
      LocalizedAppName name{std::string(f[2]), std::string(f[3])};
      std::string key(f[1]);
      if (f[0] == "override") out.override_names.emplace(key, name);
      if (f[0] == "primary") out.primary.emplace(key, name);
      if (f[0] == "secondary") out.secondary.emplace(key, name);
      if (f[0] == "prefix") out.prefixes.emplace_back(key, name);
    }
    return out;
  }();
  return t;
}

// The word "unknown" in any case counts as no identity, so the search moves on to the next column.
bool usable_identity(std::string_view v) { return !v.empty() && ascii_lower(v) != "unknown"; }

std::string identity_in(const Row& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end()) return "";
  std::string v(trim(value_as_text(it->second)));
  return usable_identity(v) ? v : "";
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

}  // namespace

NameMap user_app_names(const std::vector<device::services::AppRecord>& apps) {
  NameMap names;
  names.reserve(apps.size() * 2);
  for (const auto& app : apps) {
    std::string id(trim(app.bundle_id));
    std::string executable(trim(app.bundle_executable));
    std::string name;
    // The first candidate that is not blank wins; an app with none of the three is shown by its
    // identifier.
    for (const std::string* candidate : {&app.bundle_display_name, &app.bundle_name, &app.bundle_executable}) {
      name = std::string(trim(*candidate));
      if (!name.empty()) break;
    }
    if (name.empty()) name = id;
    if (!id.empty()) names[ascii_lower(id)] = name;
    // emplace leaves an existing key alone, so an executable cannot displace an identifier already
    // entered, whereas a later identifier does replace an executable's entry.
    if (!executable.empty()) names.emplace(ascii_lower(executable), name);
  }
  return names;
}

bool is_system_key(std::string_view key) { return ascii_lower(trim(key)).starts_with(kVendorPrefix); }

std::string row_app_identifier(const Row& row) {
  for (auto column : kIdentityColumns) {
    if (auto v = identity_in(row, column); !v.empty()) return v;
  }
  return "";
}

std::string row_app_key(const Row& row) {
  if (auto id = row_app_identifier(row); !id.empty()) return id;
  // Tried only when no identity column is usable. This column differs from the one attach_app_name
  // writes only in the case of its first letter.
  return identity_in(row, kFallbackKeyColumn);
}

// Reduces spellings to one key: " com.apple.Foo_Bar " becomes "foobar".
std::string app_name_lookup_key(std::string_view text) {
  std::string k = ascii_lower(trim(text));
  if (k.starts_with(kStripPrefix)) k.erase(0, kStripPrefix.size());
  std::erase_if(k, [](char c) { return kStripCharacters.find(c) != std::string_view::npos; });
  return k;
}

std::string override_app_name(std::string_view text) {
  std::string t = ascii_lower(trim(text));
  // The prefix must be tested here because the lookup key no longer has it; otherwise a plain
  // "foo" would get the override meant for "com.apple.foo".
  if (!t.starts_with(kOverridePrefix)) return "";
  const auto& table = tables().override_names;
  auto it = table.find(app_name_lookup_key(t));
  return it == table.end() ? "" : it->second.current();
}

std::string builtin_app_name(std::string_view text) {
  std::string k = app_name_lookup_key(text);
  for (const auto* table : {&tables().primary, &tables().secondary}) {
    if (auto it = table->find(k); it != table->end()) return it->second.current();
  }
  return "";
}

bool is_bare_process_name(std::string_view text) {
  std::string_view t = trim(text);
  // Comes before the tests for dots and capitals, so a name starting with "kernel" counts as bare
  // whatever follows.
  if (ascii_lower(t).starts_with(kBarePrefix)) return true;
  if (t.empty() || t.find('.') != std::string_view::npos) return false;
  return std::none_of(t.begin(), t.end(), [](unsigned char c) { return std::isupper(c) != 0; });
}

std::string system_display_name(std::string_view name) {
  std::string_view t = trim(name);
  // The rest is named by the same rules, then by an override, then by its last dotted part: with
  // no match, "Derived:com.example.foo" gives the label and "foo". The recursion ends because each
  // step removes one prefix.
  if (t.starts_with(kDerivedPrefix)) {
    std::string_view rest = t.substr(kDerivedPrefix.size());
    std::string r = system_display_name(rest);
    if (r.empty()) r = override_app_name(rest);
    if (r.empty()) {
      auto dot = rest.rfind('.');
      r = std::string(dot == std::string_view::npos ? rest : rest.substr(dot + 1));
    }
    return std::string(i18n::is_english() ? kDerivedLabelEn : kDerivedLabelZh) + r;
  }
  if (auto r = builtin_app_name(name); !r.empty()) return r;
  std::string k = app_name_lookup_key(name);
  for (const auto& [prefix, localized] : tables().prefixes) {
    // Gated prefixes are short enough to match unrelated names, so they need a bare process name.
    // The test takes `name`, not `k`, which has lost its case and vendor prefix: "healthd" passes,
    // while "HealthKit" and "com.apple.healthd" do not.
    bool gated = std::find(std::begin(kGatedPrefixes), std::end(kGatedPrefixes), prefix) != std::end(kGatedPrefixes);
    if (gated && !is_bare_process_name(name)) continue;
    if (k.starts_with(prefix)) return localized.current();
  }
  return "";
}

std::string installed_name_for_key(std::string_view key, const NameMap& names) {
  std::string k(trim(key));
  if (k.empty()) return "";
  // Cuts a suffix after the first colon, so "com.a.b:x" is looked up as "com.a.b". A leading colon
  // is kept, since cutting there would leave nothing.
  if (auto colon = k.find(':'); colon != std::string::npos && colon > 0) k.resize(colon);
  k = ascii_lower(k);
  auto attempt = [&](const std::string& candidate) -> std::string {
    // An override beats an installed app's name at each level. A blank installed name counts as a
    // miss, so the search goes on to the parent.
    if (auto o = override_app_name(candidate); !o.empty()) return o;
    if (auto it = names.find(candidate); it != names.end()) {
      if (auto n = trim(it->second); !n.empty()) return std::string(n);
    }
    return "";
  };
  // Drops the last dotted part after each miss: "com.a.b.c", "com.a.b", "com.a", "com". An
  // extension thus gets the name of its app, and the key shrinks each time, so the loop ends.
  for (;;) {
    if (auto hit = attempt(k); !hit.empty()) return hit;
    auto dot = k.rfind('.');
    if (dot == std::string::npos || dot == 0) return "";
    k = std::string(trim(std::string_view(k).substr(0, dot)));
    if (k.empty()) return "";
  }
}

void attach_app_name(Row& row, const NameMap& names) {
  std::string key = row_app_key(row);
  auto set = [&](std::string name) { row.insert_or_assign(std::string(kAppNameKey), RowValue(std::move(name))); };
  // Without a key the row's "Name" is the only hint, and a row it gives no name for is left
  // unchanged.
  if (key.empty()) {
    auto it = row.find("Name");
    std::string name = system_display_name(it == row.end() ? "" : value_as_text(it->second));
    if (!name.empty()) set(std::move(name));
    return;
  }
  // Installed names come before the system tables, whose prefix matches are broader and could
  // otherwise claim a user's app.
  if (auto n = installed_name_for_key(key, names); !is_blank(n)) return set(std::move(n));
  if (auto n = system_display_name(key); !n.empty()) return set(std::move(n));
  if (is_system_key(key)) return set(i18n::localize(kSystemLabelId));
  set(key);
}

std::pair<std::string, bool> unresolved_app_key(const Row& row) {
  std::string key = row_app_key(row);
  if (key.empty() || ascii_lower(key).starts_with(kVendorPrefix) || is_system_key(key)) return {"", false};
  std::string v;
  if (auto it = row.find(std::string(kAppNameKey)); it != row.end()) {
    // A value that is not text leaves `v` empty and so counts as no name.
    if (auto s = std::get_if<std::string>(&it->second)) v = *s;
  }
  // attach_app_name falls back to the key itself, so a name equal to the key, ignoring case and
  // outer blanks, means that nothing was found.
  if (v.empty() || ascii_lower(trim(v)) == ascii_lower(trim(key))) return {key, true};
  return {"", false};
}

}  // namespace tobrin::services::powerlog
