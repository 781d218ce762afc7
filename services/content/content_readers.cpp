#include "services/content/unback_content.h"
#include "services/content/app_names.h"
#include "services/content/apps_replies.h"
#include "services/content/media_replies.h"
#include "services/content/messages_replies.h"
#include "services/content/notes_replies.h"
#include "services/content/personal_replies.h"
#include "unback/format/record_plists.h"
#include "unback/readers/personal/keychain.h"

namespace tobrin::services::content {
namespace {

class ReaderSources final : public ContentSources {
 public:
  explicit ReaderSources(unback::personal::AppNamesSource names) : names_(std::move(names)) {}

  core::ApiResult read(DataKind kind, const std::string& unback_path) override {
    switch (kind) {
      case DataKind::kCalendar: return ReadUnbackCalendar(unback_path);
      case DataKind::kReminders: return ReadUnbackReminders(unback_path);
      case DataKind::kContacts: return ReadUnbackContacts(unback_path);
      case DataKind::kAccounts: return ReadUnbackAccounts(unback_path, names_);
      case DataKind::kTcc: return ReadUnbackTCC(unback_path, names_);
      case DataKind::kHealth: return ReadUnbackHealth(unback_path);
      case DataKind::kCallHistory: return ReadUnbackCallHistory(unback_path);
      case DataKind::kSafari: return ReadUnbackSafari(unback_path);
      case DataKind::kSafariHistory: return ReadUnbackSafariHistory(unback_path);
      case DataKind::kSafariTabs: return ReadUnbackSafariTabs(unback_path);
      case DataKind::kPhotos: return ReadUnbackPhotos(unback_path);
      case DataKind::kVoiceMemos: return ReadUnbackVoiceMemos(unback_path);
      case DataKind::kNotes: return ReadUnbackNotes(unback_path);
      case DataKind::kSms: return ReadUnbackSMS(unback_path);
      case DataKind::kInstalledApps: return ReadUnbackInstalledApps(unback_path, *app_name_store().preloaded());
      case DataKind::kHomeScreen: return ReadUnbackHomeScreen(unback_path, *app_name_store().preloaded());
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
