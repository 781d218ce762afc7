// Where the files of each data kind lie in an extracted backup tree, relative
// to the tree, with "/" separators. The readers open these files and the
// dialog of an extracted backup probes them, so both name them from here.
#pragma once

#include <string_view>

namespace tobrin::unback::common::tree {

inline constexpr std::string_view kSmsDb = "var/mobile/Library/SMS/sms.db";
inline constexpr std::string_view kAddressBookDb = "var/mobile/Library/AddressBook/AddressBook.sqlitedb";
inline constexpr std::string_view kAddressBookImagesDb = "var/mobile/Library/AddressBook/AddressBookImages.sqlitedb";
// The device's media folder: the photo library's files lie below it.
inline constexpr std::string_view kMediaDir = "var/mobile/Media";
inline constexpr std::string_view kPhotosDb = "var/mobile/Media/PhotoData/Photos.sqlite";
inline constexpr std::string_view kSafariBookmarksDb = "var/mobile/Library/Safari/Bookmarks.db";
inline constexpr std::string_view kSafariHistoryDb = "var/mobile/Library/Safari/History.db";
// The tab database (tab groups and their tabs): the first of these that
// exists. Newer systems keep it in the browser's own container.
inline constexpr std::string_view kSafariTabsDbs[] = {
    "var/mobile/Library/Safari/SafariTabs.db",
    "Apps/com.apple.mobilesafari/Library/Safari/SafariTabs.db",
};
inline constexpr std::string_view kCalendarDb = "var/mobile/Library/Calendar/Calendar.sqlitedb";
inline constexpr std::string_view kCallHistoryDb = "var/mobile/Library/CallHistoryDB/CallHistory.storedata";
inline constexpr std::string_view kNoteStoreDb = "Apps/group.com.apple.notes/NoteStore.sqlite";
inline constexpr std::string_view kLegacyNotesDb = "var/mobile/Library/Notes/notes.sqlite";
inline constexpr std::string_view kTccDb = "var/mobile/Library/TCC/TCC.db";
inline constexpr std::string_view kInstalledAppsPlist = "var/mobile/Library/Caches/com.apple.mobile.installation.plist";
inline constexpr std::string_view kHealthDb = "var/mobile/Library/Health/healthdb.sqlite";
inline constexpr std::string_view kHealthSecureDb = "var/mobile/Library/Health/healthdb_secure.sqlite";
inline constexpr std::string_view kAccountsDb = "var/mobile/Library/Accounts/Accounts3.sqlite";
inline constexpr std::string_view kKeychainPlist = "var/Keychains/keychain-backup.plist";
// The home-screen layout: the first of these that exists.
inline constexpr std::string_view kIconStatePlists[] = {
    "var/mobile/Library/SpringBoard/IconState.plist",
    "var/mobile/Library/SpringBoard/DesiredIconState.plist",
    "var/mobile/Library/SpringBoard/IconState~ipad.plist",
    "var/mobile/Library/SpringBoard/IconSupportState.plist",
};
inline constexpr std::string_view kVoiceMemoRecordingsDir = "Apps/group.com.apple.VoiceMemos.shared/Recordings";
inline constexpr std::string_view kVoiceMemosDb = "Apps/group.com.apple.VoiceMemos.shared/Recordings/CloudRecordings.db";
// Reminders: every file of this folder whose name matches the pattern.
inline constexpr std::string_view kReminderStoresDir = "Apps/group.com.apple.reminders/Container_v1/Stores";
inline constexpr std::string_view kReminderStorePattern = "Data-*.sqlite";

}  // namespace tobrin::unback::common::tree
