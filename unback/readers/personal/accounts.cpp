#include "unback/readers/personal/accounts.h"

#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {

// Texts may be missing (an account without a user name); the flags are read as stored.
constexpr std::string_view kAccountsQuery =
    "SELECT a.Z_PK, IFNULL(a.ZACCOUNTDESCRIPTION, ''), IFNULL(a.ZUSERNAME, ''), IFNULL(a.ZIDENTIFIER, ''), "
    "IFNULL(a.ZOWNINGBUNDLEID, ''), IFNULL(t.ZACCOUNTTYPEDESCRIPTION, ''), IFNULL(t.ZIDENTIFIER, ''), "
    "a.ZACTIVE, a.ZAUTHENTICATED, a.ZVISIBLE "
    "FROM ZACCOUNT a LEFT JOIN ZACCOUNTTYPE t ON t.Z_PK = a.ZACCOUNTTYPE ORDER BY a.Z_PK";

}  // namespace

Result<std::vector<Account>> read_accounts(const std::string& unback_path, const AppNamesSource& names) {
  auto out = TRY(read_tree_rows<Account>(unback_path, common::tree::kAccountsDb,
                                         QuerySpec{kAccountsQuery},
                                         [](common::RowScan& row) {
                                           Account a;
                                           a.ID = row.integer();
                                           a.Description = row.text();
                                           a.Username = row.text();
                                           a.Identifier = row.text();
                                           a.OwningBundle = row.text();
                                           a.Type = row.text();
                                           a.TypeID = row.text();
                                           a.Active = row.integer();
                                           a.Authenticated = row.integer();
                                           a.Visible = row.integer();
                                           return a;
                                         }));
  if (out.empty()) return out;
  const auto map = names ? names() : nullptr;
  for (auto& a : out) a.OwningName = app_name(map.get(), a.OwningBundle);
  return out;
}

}  // namespace tobrin::unback::personal
