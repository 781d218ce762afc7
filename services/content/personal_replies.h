// The personal readers' answers as the bridge's replies (calendar, contacts,
// accounts, privacy, calls, health, keychain, reminders, Safari).
#pragma once

#include <cstdint>
#include <string>

#include "core/api_result.h"
#include "unback/readers/personal/app_names.h"
#include "unback/readers/personal/keybag_access.h"

namespace tobrin::services::content {

core::ApiResult ReadUnbackCalendar(const std::string& unback_path);
core::ApiResult ReadUnbackContacts(const std::string& unback_path);
// Data: the picture as a data URL, "" without one.
core::ApiResult ReadUnbackContactAvatar(const std::string& unback_path, std::int64_t person_id);
core::ApiResult ReadUnbackReminders(const std::string& unback_path);
core::ApiResult ReadUnbackAccounts(const std::string& unback_path, const unback::personal::AppNamesSource& names);
core::ApiResult ReadUnbackTCC(const std::string& unback_path, const unback::personal::AppNamesSource& names);
core::ApiResult ReadUnbackCallHistory(const std::string& unback_path);
core::ApiResult ReadUnbackHealth(const std::string& unback_path);
// Data: the one series.
core::ApiResult ReadUnbackHealthDaily(const std::string& unback_path, std::int64_t type);
core::ApiResult ReadUnbackHealthSamples(const std::string& unback_path, std::int64_t type, std::int64_t start,
                                        std::int64_t end);
core::ApiResult ReadUnbackECGRecords(const std::string& unback_path);
core::ApiResult ReadUnbackSafari(const std::string& unback_path);
core::ApiResult ReadUnbackSafariHistory(const std::string& unback_path);
core::ApiResult ReadUnbackSafariTabs(const std::string& unback_path);
// Data true, or the failure.
core::ApiResult ValidateUnbackKeychainPassword(const std::string& unback_path, const std::string& password,
                                               unback::personal::KeybagAccess& access);
core::ApiResult ReadUnbackKeychain(const std::string& unback_path, const std::string& password,
                                   unback::personal::KeybagAccess& access);

}  // namespace tobrin::services::content
