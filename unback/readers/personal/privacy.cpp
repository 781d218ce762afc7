#include "unback/readers/personal/privacy.h"

#include "base/reference_date.h"
#include "i18n/catalogue.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {

// Systems before 14 keep "allowed" instead of "auth_value", a layout this reader does not read.
constexpr std::string_view kPermissionQuery =
    "SELECT service, client, auth_value, last_modified FROM access ORDER BY service, client";
// A caller the device had no name for has a NULL name: the call is kept.
constexpr std::string_view kCallQuery =
    "SELECT Z_PK, ZADDRESS, IFNULL(ZNAME, ''), ZDATE, ZDURATION, ZORIGINATED, ZANSWERED, ZCALLTYPE "
    "FROM ZCALLRECORD ORDER BY ZDATE DESC, Z_PK DESC";

}  // namespace

Result<std::vector<TCCPermission>> read_permissions(const std::string& unback_path, const AppNamesSource& names) {
  auto out = TRY(read_tree_rows<TCCPermission>(unback_path, common::tree::kTccDb,
                                               QuerySpec{kPermissionQuery}, [](common::RowScan& row) {
                                                 TCCPermission p;
                                                 p.Service = row.text();
                                                 p.Client = row.text();
                                                 p.AuthValue = row.integer();
                                                 p.LastModified = row.integer();
                                                 return p;
                                               }));
  if (out.empty()) return out;
  const auto map = names ? names() : nullptr;
  for (auto& p : out) p.ClientName = app_name(map.get(), p.Client);
  return out;
}

Result<std::vector<CallRecord>> read_call_history(const std::string& unback_path) {
  const std::string unknown = i18n::localize("export_unknown");
  return read_tree_rows<CallRecord>(unback_path, common::tree::kCallHistoryDb,
                                    QuerySpec{kCallQuery}, [&](common::RowScan& row) {
                                      CallRecord c;
                                      c.ID = row.integer();
                                      const Bytes address = row.bytes();
                                      c.Name = row.text();
                                      const double start = row.real();
                                      const double duration = row.real();
                                      c.Originated = row.integer();
                                      c.Answered = row.integer();
                                      c.CallType = row.integer();
                                      c.Address = without_trailing_nuls(std::string(address.begin(), address.end()));
                                      c.Date = start > 0 ? unix_from_2001(start) : 0;
                                      c.Duration = truncated_int(duration);
                                      if (c.Name.empty()) c.Name = c.Address.empty() ? unknown : c.Address;
                                      return c;
                                    });
}

std::string call_type_label(std::int64_t code) {
  switch (code) {
    case 1: return i18n::localize("call_type_phone");
    case 8: return i18n::localize("call_type_facetime_video");
    case 16: return i18n::localize("call_type_facetime_audio");
    default: return i18n::localize("call_type_other");
  }
}

}  // namespace tobrin::unback::personal
