// Display names of power-log rows: the app key a row names (by its identity
// columns), the name an installed app, a built-in table of system components
// or a name prefix gives it, in the back end's current language.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "device/services/app_record.h"
#include "services/powerlog/row_value.h"

namespace tobrin::services::powerlog {

// Lower-cased app key (bundle identifier or executable) → display name.
using NameMap = std::unordered_map<std::string, std::string>;

// The name map of a list of installed apps: identifiers first-to-last (a later
// duplicate overwrites), executables only where no key exists yet.
NameMap user_app_names(const std::vector<device::services::AppRecord>& apps);

// The columns that may hold a row's bundle identifier or process name, in the order tried.
// The notification table names its app only under NotificationBundleID.
inline constexpr std::string_view kIdentityColumns[] = {
    "BundleID",   "BundleId",    "bundleID",    "AppBundleId", "AppBundleID",   "NotificationBundleID", "Identifier",
    "BundleName", "ProcessName", "LaunchdName", "Executable",  "AppExecutable", "ProcessBundleID",      "Client"};
static_assert(std::size(kIdentityColumns) == 14);
inline constexpr std::string_view kFallbackKeyColumn = "AppName";
inline constexpr std::string_view kAppNameKey = "appName";
// Message id of the name shown for system keys.
inline constexpr std::string_view kSystemLabelId = "powerlog_system_component";

// Keys of the system's own components (identifiers of the vendor).
bool is_system_key(std::string_view key);

std::string row_app_identifier(const Row& row);
std::string row_app_key(const Row& row);
void attach_app_name(Row& row, const NameMap& names);
std::string installed_name_for_key(std::string_view key, const NameMap& names);
// The key to look up in the app store when the row has no name of its own yet.
std::pair<std::string, bool> unresolved_app_key(const Row& row);
std::string system_display_name(std::string_view name);

// Exposed for their tests.
std::string app_name_lookup_key(std::string_view text);
std::string override_app_name(std::string_view text);
std::string builtin_app_name(std::string_view text);
bool is_bare_process_name(std::string_view text);

// The name tables' text (generated from names/app_names.tsv).
std::string_view app_name_table_text();

}  // namespace tobrin::services::powerlog
