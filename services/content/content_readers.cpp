#include "services/content/unback_content.h"
#include "unback/format/record_plists.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/accounts.h"
#include "unback/readers/personal/contacts.h"
#include "unback/readers/personal/health.h"
#include "unback/readers/personal/keychain.h"
#include "unback/readers/personal/privacy.h"
#include "unback/readers/personal/reminders.h"
#include "unback/readers/personal/safari.h"
#include "unback/readers/notes/note_store.h"
#include "unback/readers/media/photos.h"
#include "unback/readers/media/voice_memos.h"
#include "unback/readers/messages/sms_reader.h"
#include "unback/readers/apps/home_screen.h"
#include "services/content/app_names.h"

namespace tobrin::services::content {
namespace {

class ReaderSources final : public ContentSources {
 public:
  explicit ReaderSources(unback::personal::AppNamesSource names) : names_(std::move(names)) {}

  core::ApiResult read(DataKind kind, const std::string& unback_path) override {
    switch (kind) {
      case DataKind::kCalendar: return unback::personal::ReadUnbackCalendar(unback_path);
      case DataKind::kReminders: return unback::personal::ReadUnbackReminders(unback_path);
      case DataKind::kContacts: return unback::personal::ReadUnbackContacts(unback_path);
      case DataKind::kAccounts: return unback::personal::ReadUnbackAccounts(unback_path, names_);
      case DataKind::kTcc: return unback::personal::ReadUnbackTCC(unback_path, names_);
      case DataKind::kHealth: return unback::personal::ReadUnbackHealth(unback_path);
      case DataKind::kCallHistory: return unback::personal::ReadUnbackCallHistory(unback_path);
      case DataKind::kSafari: return unback::personal::ReadUnbackSafari(unback_path);
      case DataKind::kSafariHistory: return unback::personal::ReadUnbackSafariHistory(unback_path);
      case DataKind::kSafariTabs: return unback::personal::ReadUnbackSafariTabs(unback_path);
      case DataKind::kPhotos: return unback::media::ReadUnbackPhotos(unback_path);
      case DataKind::kVoiceMemos: return unback::media::ReadUnbackVoiceMemos(unback_path);
      case DataKind::kNotes: return unback::notes::ReadUnbackNotes(unback_path);
      case DataKind::kSms: return unback::messages::ReadUnbackSMS(unback_path);
      case DataKind::kInstalledApps: return unback::apps::ReadUnbackInstalledApps(unback_path, *app_name_store().preloaded());
      case DataKind::kHomeScreen: return unback::apps::ReadUnbackHomeScreen(unback_path, *app_name_store().preloaded());
    }
    // Every kind is answered above (the compiler checks the switch); a value
    // outside the enumeration has no reader.
    return core::error_result(Error("no reader for data kind " + std::to_string(static_cast<int>(kind))));
  }
  Result<std::size_t> load_keychain(const std::string& unback_path, const std::string& password) override {
    return TRY(unback::personal::load_keychain(unback_path, password, *keybag_)).size();
  }
  Result<bool> is_record_encrypted(const std::string& unback_path) override {
    return unback::format::is_record_encrypted(unback_path);
  }

 private:
  unback::personal::AppNamesSource names_;
  std::shared_ptr<unback::personal::KeybagAccess> keybag_ = keybag_access();
};

}  // namespace

std::shared_ptr<unback::personal::KeybagAccess> keybag_access() {
  static const auto access = unback::personal::format_keybag_access();
  return access;
}

std::shared_ptr<ContentSources> reader_content_sources(unback::personal::AppNamesSource names) {
  return std::make_shared<ReaderSources>(std::move(names));
}

}  // namespace tobrin::services::content
