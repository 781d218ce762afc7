#include "app/unback_binding.h"

#include <memory>

#include "platform/explorer.h"
#include "services/content/app_names.h"
#include "services/content/apps_replies.h"
#include "services/content/export_replies.h"
#include "services/content/messages_replies.h"
#include "services/content/notes_replies.h"
#include "services/content/personal_replies.h"
#include "services/content/unback_content.h"
#include "services/content/unback_export.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/reminders.h"

namespace tobrin::app {
namespace {

using J = const nlohmann::json&;
using core::ApiResult;
namespace ct = services::content;
namespace personal = unback::personal;

using Access = services::devices::DeviceAccessPtr;

Result<void> bind_tree_content(MethodTable& table, const Access& access) {
  auto content = std::make_shared<ct::UnbackContent>(
      ct::reader_content_sources([access] { return ct::app_name_store().names_for_call(*access); }),
      [](const std::string& path) { return platform::reveal_in_file_manager(path); });
  TRY(table.bind("GetUnbackAvailableTypes", 1, [content](J a) -> Result<ApiResult> {
    return content->GetUnbackAvailableTypes(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("OpenUnbackDataFolder", 2, [content](J a) -> Result<ApiResult> {
    return content->OpenUnbackDataFolder(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  return table.bind("ReadUnbackData", 2, [content](J a) -> Result<ApiResult> {
    return content->ReadUnbackData(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  });
}

Result<void> bind_content_exports(MethodTable& table) {
  auto exports = std::make_shared<ct::UnbackExport>(ct::built_kind_exporters());
  TRY(table.bind("ExportUnbackData", 4, [exports](J a) -> Result<ApiResult> {
    return exports->ExportUnbackData(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)),
                                     TRY(arg_string(a, 3)));
  }));
  TRY(table.bind("ExportUnbackExcel", 3, [exports](J a) -> Result<ApiResult> {
    return exports->ExportUnbackExcel(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), TRY(arg_string(a, 2)));
  }));
  TRY(table.bind("ExportUnbackHealthDailyExcel", 2, [exports](J a) -> Result<ApiResult> {
    return exports->ExportUnbackHealthDailyExcel(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  return table.bind("MigrateExportUnback", 2, [exports](J a) -> Result<ApiResult> {
    return exports->MigrateExportUnback(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  });
}

Result<void> bind_personal_readers(MethodTable& table, const Access& access) {
  using Reader = ApiResult (*)(const std::string&);
  using Exporter = ApiResult (*)(const std::string&, std::string_view);
  for (const auto& [name, reader] : {std::pair<const char*, Reader>{"ReadUnbackCalendar", ct::ReadUnbackCalendar},
                                     {"ReadUnbackContacts", ct::ReadUnbackContacts},
                                     {"ReadUnbackReminders", ct::ReadUnbackReminders},
                                     {"ReadUnbackCallHistory", ct::ReadUnbackCallHistory},
                                     {"ReadUnbackHealth", ct::ReadUnbackHealth},
                                     {"ReadUnbackECGRecords", ct::ReadUnbackECGRecords},
                                     {"ReadUnbackSafari", ct::ReadUnbackSafari},
                                     {"ReadUnbackSafariHistory", ct::ReadUnbackSafariHistory},
                                     {"ReadUnbackSafariTabs", ct::ReadUnbackSafariTabs}})
    TRY(table.bind(name, 1, [reader](J a) -> Result<ApiResult> { return reader(TRY(arg_string(a, 0))); }));
  for (const auto& [name, exporter] :
       {std::pair<const char*, Exporter>{"ExportUnbackCalendarICS", ct::ExportUnbackCalendarICS},
        {"ExportUnbackContactsVCard", ct::ExportUnbackContactsVCard},
        {"ExportUnbackRemindersICS", ct::ExportUnbackRemindersICS}})
    TRY(table.bind(name, 2, [exporter](J a) -> Result<ApiResult> {
      return exporter(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
    }));
  using Named = ApiResult (*)(const std::string&, const personal::AppNamesSource&);
  for (const auto& [name, reader] : {std::pair<const char*, Named>{"ReadUnbackAccounts", ct::ReadUnbackAccounts},
                                     {"ReadUnbackTCC", ct::ReadUnbackTCC}})
    TRY(table.bind(name, 1, [reader, access](J a) -> Result<ApiResult> {
      return reader(TRY(arg_string(a, 0)), [access] { return ct::app_name_store().names_for_call(*access); });
    }));
  TRY(table.bind("ReadUnbackHealthDaily", 2, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackHealthDaily(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
  }));
  TRY(table.bind("ReadUnbackHealthSamples", 4, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackHealthSamples(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)), TRY(arg_int(a, 2)),
                                       TRY(arg_int(a, 3)));
  }));
  using Keyed = ApiResult (*)(const std::string&, const std::string&, personal::KeybagAccess&);
  for (const auto& [name, method] : {std::pair<const char*, Keyed>{"ReadUnbackKeychain", ct::ReadUnbackKeychain},
                                     {"ValidateUnbackKeychainPassword", ct::ValidateUnbackKeychainPassword}})
    TRY(table.bind(name, 2, [method](J a) -> Result<ApiResult> {
      return method(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)), *ct::keybag_access());
    }));
  return table.bind("ReadUnbackContactAvatar", 2, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackContactAvatar(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
  });
}

Result<void> bind_app_readers(MethodTable& table, const Access& access) {
  TRY(table.bind("PreloadInstalledAppNameMap", 0, [access](J) -> Result<ApiResult> {
    return ct::app_name_store().PreloadInstalledAppNameMap(*access);
  }));
  TRY(table.bind("ReadUnbackInstalledApps", 1, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackInstalledApps(TRY(arg_string(a, 0)), *ct::app_name_store().preloaded());
  }));
  return table.bind("ReadUnbackHomeScreen", 1, [](J a) -> Result<ApiResult> {
    const auto names = ct::app_name_store().preloaded();
    return ct::ReadUnbackHomeScreen(TRY(arg_string(a, 0)), *names);
  });
}

Result<void> bind_notes_and_messages(MethodTable& table) {
  TRY(table.bind("ReadUnbackNotes", 1, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackNotes(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackNote", 2, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackNote(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
  }));
  TRY(table.bind("ExportUnbackNotes", 2, [](J a) -> Result<ApiResult> {
    return ct::ExportUnbackNotes(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  }));
  TRY(table.bind("ReadUnbackSMS", 1, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackSMS(TRY(arg_string(a, 0)));
  }));
  TRY(table.bind("ReadUnbackSMSAttachment", 2, [](J a) -> Result<ApiResult> {
    return ct::ReadUnbackSMSAttachment(TRY(arg_string(a, 0)), TRY(arg_int(a, 1)));
  }));
  return table.bind("ExportUnbackSMSHtml", 2, [](J a) -> Result<ApiResult> {
    return ct::ExportUnbackSMSHtml(TRY(arg_string(a, 0)), TRY(arg_string(a, 1)));
  });
}

}  // namespace

Result<void> bind_unback_content(MethodTable& table, const Access& access) {
  TRY(bind_tree_content(table, access));
  TRY(bind_content_exports(table));
  TRY(bind_personal_readers(table, access));
  TRY(bind_app_readers(table, access));
  return bind_notes_and_messages(table);
}

}  // namespace tobrin::app
