#include "services/content/unback_content.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "base/confined_dir.h"
#include "base/log.h"
#include "sqlite/sqlite.h"
#include "i18n/catalogue.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/reminders.h"

namespace tobrin::services::content {
namespace {

namespace tree = unback::common::tree;

constexpr std::string_view kUnknownTypeMessage = "unback_type_unknown";
constexpr std::string_view kEmptyPathMessage = "unback_path_empty";
constexpr std::string_view kKeychainKey = "keychain";
constexpr std::string_view kRemindersKey = "reminders";

constexpr std::array<std::pair<DataKind, std::string_view>, 16> kReaderKeys = {{
    {DataKind::kSms, "sms"},
    {DataKind::kContacts, "contacts"},
    {DataKind::kPhotos, "photos"},
    {DataKind::kSafari, "safari"},
    {DataKind::kSafariHistory, "safari-history"},
    {DataKind::kSafariTabs, "safari-tabs"},
    {DataKind::kCalendar, "calendar"},
    {DataKind::kCallHistory, "callhistory"},
    {DataKind::kTcc, "tcc"},
    {DataKind::kNotes, "notes"},
    {DataKind::kInstalledApps, "installed-apps"},
    {DataKind::kHealth, "health"},
    {DataKind::kAccounts, "accounts"},
    {DataKind::kHomeScreen, "homescreen"},
    {DataKind::kVoiceMemos, "voicememos"},
    {DataKind::kReminders, "reminders"},
}};

// What a row's file must be for its reader: any file that is there, or a
// database (a file of that name that is still encrypted or of another kind
// would only fail in the reader, so it is not offered).
enum class Probe { kExists, kDatabase };

struct ProbeRow {
  std::string_view key;
  std::string_view path;  // relative to the tree
  Probe probe = Probe::kDatabase;
};

// A key's first row whose file qualifies decides.
constexpr std::array<ProbeRow, 22> kProbeRows = {{
    {"sms", tree::kSmsDb},
    {"contacts", tree::kAddressBookDb},
    {"photos", tree::kPhotosDb},
    {"safari", tree::kSafariBookmarksDb},
    {"safari-history", tree::kSafariHistoryDb},
    {"safari-tabs", tree::kSafariTabsDbs[0]},
    {"calendar", tree::kCalendarDb},
    {"callhistory", tree::kCallHistoryDb},
    {"notes", tree::kNoteStoreDb},
    {"notes", tree::kLegacyNotesDb},
    {"tcc", tree::kTccDb},
    {"installed-apps", tree::kInstalledAppsPlist, Probe::kExists},
    {"health", tree::kHealthDb},
    {"health", tree::kHealthSecureDb},
    {"accounts", tree::kAccountsDb},
    {kKeychainKey, tree::kKeychainPlist, Probe::kExists},
    {"homescreen", tree::kIconStatePlists[0], Probe::kExists},
    {"homescreen", tree::kIconStatePlists[1], Probe::kExists},
    {"homescreen", tree::kIconStatePlists[2], Probe::kExists},
    {"homescreen", tree::kIconStatePlists[3], Probe::kExists},
    {"voicememos", tree::kVoiceMemosDb},
    {"safari-tabs", tree::kSafariTabsDbs[1]},
}};

// The folders of the dialog's system-data rows, tried in order; any other
// identifier is an app's container.
const std::map<std::string, std::vector<std::string_view>, std::less<>>& folder_table() {
  static const std::map<std::string, std::vector<std::string_view>, std::less<>> table = {
      {"com.apple.MobileSMS", {"var/mobile/Library/SMS"}},
      {"com.apple.MobileAddressBook", {"var/mobile/Library/AddressBook"}},
      {"com.apple.mobileslideshow", {"var/mobile/Media/DCIM", "var/mobile/Media/PhotoData"}},
      {"com.apple.mobilesafari", {"var/mobile/Library/Safari", "Apps/com.apple.mobilesafari/Library/Safari"}},
      {"com.apple.mobilesafari.history", {"var/mobile/Library/Safari"}},
      {"com.apple.mobilesafari.tabs", {"Apps/com.apple.mobilesafari/Library/Safari", "var/mobile/Library/Safari"}},
      {"com.apple.mobilecal", {"var/mobile/Library/Calendar"}},
      {"com.apple.mobilephone", {"var/mobile/Library/CallHistoryDB"}},
      {"com.apple.mobilenotes", {"Apps/group.com.apple.notes", "var/mobile/Library/Notes"}},
      {"com.apple.reminders", {"Apps/group.com.apple.reminders"}},
      {"com.apple.VoiceMemos", {"Apps/group.com.apple.VoiceMemos.shared/Recordings"}},
      {"com.apple.Health", {"var/mobile/Library/Health"}},
      {"com.apple.security.keychain", {"var/Keychains"}},
      {"com.apple.TCC", {"var/mobile/Library/TCC"}},
      {"com.apple.mobile.installation", {"var/mobile/Library/Caches"}},
      {"com.apple.springboard", {"var/mobile/Library/SpringBoard"}},
      {"com.apple.accounts", {"var/mobile/Library/Accounts"}},
  };
  return table;
}

bool path_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

// The probe beneath the tree: a file that is there or, for a database, one
// that begins as a database does.
bool qualifies(const ConfinedDir& tree, std::string_view rel, Probe probe) {
  if (probe != Probe::kDatabase) return tree.stat(rel).has_value();
  auto fd = tree.open_at(rel, O_RDONLY);
  return fd && sqlite::has_file_header(fd->get());
}

}  // namespace

std::string_view data_kind_key(DataKind kind) {
  for (const auto& [k, key] : kReaderKeys)
    if (k == kind) return key;
  return {};
}

std::optional<DataKind> reader_kind(std::string_view key) {
  for (const auto& [kind, k] : kReaderKeys)
    if (k == key) return kind;
  return std::nullopt;
}

core::ApiResult UnbackContent::ReadUnbackData(const std::string& unback_path, const std::string& data_type) {
  const auto kind = reader_kind(data_type);
  if (!kind) return core::message_failure(kUnknownTypeMessage);
  return sources_->read(*kind, unback_path);
}

bool UnbackContent::keychain_qualifies(const std::string& unback_path) {
  // An encrypted record asks for its password later; an open one must give
  // at least one item without a password.
  const auto encrypted = sources_->is_record_encrypted(unback_path);
  if (encrypted && *encrypted) return true;
  const auto items = sources_->load_keychain(unback_path, "");
  return items && *items > 0;
}

core::ApiResult UnbackContent::GetUnbackAvailableTypes(const std::string& unback_path) {
  std::vector<ProbeRow> rows(kProbeRows.begin(), kProbeRows.end());
  const auto stores = unback::personal::reminder_store_files(unback_path);
  if (!stores.empty()) rows.push_back({kRemindersKey, stores.front(), Probe::kDatabase});
  const auto tree = ConfinedDir::open(unback_path);
  nlohmann::ordered_json found = nlohmann::ordered_json::array();
  std::set<std::string_view> seen;
  for (const ProbeRow& row : rows) {
    if (seen.contains(row.key)) continue;
    if (!(tree && qualifies(*tree, row.path, row.probe))) continue;
    if (row.key == kKeychainKey && !keychain_qualifies(unback_path)) continue;
    found.push_back(row.key);
    seen.insert(row.key);
  }
  return core::ok(std::move(found));
}

void UnbackContent::reveal(const std::string& path) {
  if (auto r = reveal_(path); !r) log::warn("backup: open data folder", {{"path", path}, {"error", r.error().text()}});
}

core::ApiResult UnbackContent::OpenUnbackDataFolder(const std::string& unback_path, const std::string& sub) {
  if (unback_path.empty()) return core::message_failure(kEmptyPathMessage);
  if (sub.empty()) {
    reveal(unback_path);
    return core::ok();
  }
  std::vector<std::string> candidates;
  const auto& table = folder_table();
  if (const auto it = table.find(sub); it != table.end())
    candidates.assign(it->second.begin(), it->second.end());
  if (candidates.empty()) candidates.push_back("Apps/" + sub);
  for (const std::string& candidate : candidates) {
    const auto inside = unback::common::resolve_inside(unback_path, candidate);
    if (!inside || !path_exists(*inside)) continue;
    reveal(*inside);
    return core::ok();
  }
  reveal(unback_path);
  return core::ok();
}

}  // namespace tobrin::services::content
