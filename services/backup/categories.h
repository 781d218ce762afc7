// The system-data categories a partial backup can pick (the "sysdata:" ids
// of the page) and the three fixed tables keyed by them: the record areas
// (domain, path) that make up a category, the upload-filter entries that
// let its files through, and the app whose container also holds its data.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace tobrin::services::backup::categories {

struct Area {
  std::string_view domain;
  std::string_view path;  // "" for the whole domain
};

struct CategoryApp {
  std::string_view bundle_id;      // the app to look up
  std::string_view container_key;  // its group container's id
  std::string_view key_fragment;   // else the first group id holding this
};

struct Category {
  std::string_view key;
  std::span<const Area> areas;
  std::span<const std::string_view> filter;
  const CategoryApp* app;  // nullptr when no app holds the data
};

namespace detail {
inline constexpr Area kSms[] = {{"HomeDomain", "Library/SMS"}, {"MediaDomain", "Library/SMS/Attachments"}};
inline constexpr Area kContacts[] = {{"HomeDomain", "Library/AddressBook"}};
inline constexpr Area kPhotos[] = {{"CameraRollDomain", ""}, {"MediaDomain", "Media/PhotoData"}};
inline constexpr Area kSafari[] = {{"HomeDomain", "Library/Safari"}, {"AppDomain-com.apple.mobilesafari", ""}};
inline constexpr Area kCalls[] = {{"HomeDomain", "Library/CallHistoryDB"}};
inline constexpr Area kKeychain[] = {{"KeychainDomain", ""}};
inline constexpr Area kCalendar[] = {{"HomeDomain", "Library/Calendar"}};
inline constexpr Area kNotes[] = {{"HomeDomain", "Library/Notes"}, {"AppDomainGroup-group.com.apple.notes", ""}};
inline constexpr Area kTcc[] = {{"HomeDomain", "Library/TCC"}};
inline constexpr Area kReminders[] = {{"HomeDomain", "Library/Reminders"}};
inline constexpr Area kVoiceMemos[] = {{"MediaDomain", "Media/Recordings"},
                                       {"AppDomainGroup-group.com.apple.VoiceMemos.shared", ""}};
inline constexpr Area kVoicemail[] = {{"HomeDomain", "Library/Voicemail"}};
inline constexpr Area kWifi[] = {{"SystemPreferencesDomain", "SystemConfiguration/com.apple.wifi.plist"}};
inline constexpr Area kHealth[] = {{"HealthDomain", ""}};
inline constexpr Area kAccounts[] = {{"HomeDomain", "Library/Accounts"}};
inline constexpr Area kLocation[] = {{"RootDomain", "Library/Caches/locationd"}};

inline constexpr std::string_view kSmsFilter[] = {"HomeDomain-Library/SMS", "MediaDomain-Library/SMS"};
inline constexpr std::string_view kContactsFilter[] = {"HomeDomain-Library/AddressBook"};
inline constexpr std::string_view kPhotosFilter[] = {"CameraRollDomain-", "MediaDomain-Media/PhotoData"};
inline constexpr std::string_view kSafariFilter[] = {"HomeDomain-Library/Safari", "AppDomain-com.apple.mobilesafari"};
inline constexpr std::string_view kCallsFilter[] = {"HomeDomain-Library/CallHistoryDB"};
inline constexpr std::string_view kKeychainFilter[] = {"KeychainDomain-"};
inline constexpr std::string_view kCalendarFilter[] = {"HomeDomain-Library/Calendar"};
inline constexpr std::string_view kNotesFilter[] = {"HomeDomain-Library/Notes", "AppDomainGroup-group.com.apple.notes"};
inline constexpr std::string_view kTccFilter[] = {"HomeDomain-Library/TCC"};
inline constexpr std::string_view kRemindersFilter[] = {"HomeDomain-Library/Reminders"};
inline constexpr std::string_view kVoiceMemosFilter[] = {"MediaDomain-Media/Recordings",
                                                         "AppDomainGroup-group.com.apple.VoiceMemos.shared"};
inline constexpr std::string_view kVoicemailFilter[] = {"HomeDomain-Library/Voicemail"};
inline constexpr std::string_view kWifiFilter[] = {"SystemPreferencesDomain-SystemConfiguration/com.apple.wifi"};
inline constexpr std::string_view kHealthFilter[] = {"HealthDomain-"};
inline constexpr std::string_view kAccountsFilter[] = {"HomeDomain-Library/Accounts"};
inline constexpr std::string_view kLocationFilter[] = {"RootDomain-Library/Caches/locationd"};

inline constexpr CategoryApp kNotesApp{"com.apple.mobilenotes", "group.com.apple.notes", "notes"};
inline constexpr CategoryApp kVoiceMemosApp{"com.apple.VoiceMemos", "group.com.apple.VoiceMemos.shared", "VoiceMemos"};
}  // namespace detail

// In the page's order.
inline constexpr std::array<Category, 16> kCategories = {{
    {"sms", detail::kSms, detail::kSmsFilter, nullptr},
    {"contacts", detail::kContacts, detail::kContactsFilter, nullptr},
    {"photos", detail::kPhotos, detail::kPhotosFilter, nullptr},
    {"safari", detail::kSafari, detail::kSafariFilter, nullptr},
    {"calls", detail::kCalls, detail::kCallsFilter, nullptr},
    {"keychain", detail::kKeychain, detail::kKeychainFilter, nullptr},
    {"calendar", detail::kCalendar, detail::kCalendarFilter, nullptr},
    {"notes", detail::kNotes, detail::kNotesFilter, &detail::kNotesApp},
    {"tcc", detail::kTcc, detail::kTccFilter, nullptr},
    {"reminders", detail::kReminders, detail::kRemindersFilter, nullptr},
    {"voicememos", detail::kVoiceMemos, detail::kVoiceMemosFilter, &detail::kVoiceMemosApp},
    {"voicemail", detail::kVoicemail, detail::kVoicemailFilter, nullptr},
    {"wifi", detail::kWifi, detail::kWifiFilter, nullptr},
    {"health", detail::kHealth, detail::kHealthFilter, nullptr},
    {"accounts", detail::kAccounts, detail::kAccountsFilter, nullptr},
    {"location", detail::kLocation, detail::kLocationFilter, nullptr},
}};

// nullptr for a key the table does not hold.
constexpr const Category* find(std::string_view key) {
  for (const auto& c : kCategories)
    if (c.key == key) return &c;
  return nullptr;
}

}  // namespace tobrin::services::backup::categories
