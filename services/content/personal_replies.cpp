#include "services/content/personal_replies.h"

#include "services/content/replies.h"
#include "unback/readers/personal/accounts.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/contacts.h"
#include "unback/readers/personal/health.h"
#include "unback/readers/personal/health_samples.h"
#include "unback/readers/personal/keychain.h"
#include "unback/readers/personal/privacy.h"
#include "unback/readers/personal/reminders.h"
#include "unback/readers/personal/safari.h"

namespace tobrin::services::content {

namespace personal = unback::personal;

core::ApiResult ReadUnbackCalendar(const std::string& unback_path) {
  return records_reply(personal::read_calendar_events(unback_path));
}

core::ApiResult ReadUnbackContacts(const std::string& unback_path) {
  return records_reply(personal::read_contacts(unback_path));
}

core::ApiResult ReadUnbackContactAvatar(const std::string& unback_path, std::int64_t person_id) {
  return text_reply(personal::read_contact_avatar_url(unback_path, person_id));
}

core::ApiResult ReadUnbackReminders(const std::string& unback_path) {
  return records_reply(personal::read_all_reminders(unback_path));
}

core::ApiResult ReadUnbackAccounts(const std::string& unback_path, const personal::AppNamesSource& names) {
  return records_reply(personal::read_accounts(unback_path, names));
}

core::ApiResult ReadUnbackTCC(const std::string& unback_path, const personal::AppNamesSource& names) {
  return records_reply(personal::read_permissions(unback_path, names));
}

core::ApiResult ReadUnbackCallHistory(const std::string& unback_path) {
  return records_reply(personal::read_call_history(unback_path));
}

core::ApiResult ReadUnbackHealth(const std::string& unback_path) {
  return records_reply(personal::read_health_overview(unback_path));
}

core::ApiResult ReadUnbackHealthDaily(const std::string& unback_path, std::int64_t type) {
  auto [series, done] = personal::read_health_daily(unback_path, type);
  if (!done) return core::error_result(done.error());
  return core::ok(to_json_record(series));
}

core::ApiResult ReadUnbackHealthSamples(const std::string& unback_path, std::int64_t type, std::int64_t start,
                                        std::int64_t end) {
  return records_reply(personal::read_health_samples(unback_path, type, start, end));
}

core::ApiResult ReadUnbackECGRecords(const std::string& unback_path) {
  return records_reply(personal::read_ecg_records(unback_path));
}

core::ApiResult ReadUnbackSafari(const std::string& unback_path) {
  return records_reply(personal::read_safari_bookmarks(unback_path));
}

core::ApiResult ReadUnbackSafariHistory(const std::string& unback_path) {
  return records_reply(personal::read_safari_history(unback_path));
}

core::ApiResult ReadUnbackSafariTabs(const std::string& unback_path) {
  return records_reply(personal::read_safari_tabs(unback_path));
}

core::ApiResult ValidateUnbackKeychainPassword(const std::string& unback_path, const std::string& password,
                                               personal::KeybagAccess& access) {
  auto checked = personal::check_keychain_password(unback_path, password, access);
  if (!checked) return core::error_result(checked.error());
  return core::ok(true);
}

core::ApiResult ReadUnbackKeychain(const std::string& unback_path, const std::string& password,
                                   personal::KeybagAccess& access) {
  return records_reply(personal::load_keychain(unback_path, password, access));
}

}  // namespace tobrin::services::content
