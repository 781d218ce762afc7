// Where an account's WeChat data lies in an extracted backup tree, the one
// check of an account ID that comes from outside, and the message tables of
// an account. Everything here only reads; databases open read-only and are
// closed before a function returns.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "base/result.h"
#include "sqlite/sqlite.h"

namespace tobrin::unback::wechat {

// The error texts of resolve_wechat_account_dir.
inline constexpr std::string_view kErrInvalidAccount = "wechat account id is invalid";
inline constexpr std::string_view kErrAccountOutside = "wechat account path is outside the wechat folder";

// 32 lower-case hexadecimal digits of the MD5 of the text's bytes.
std::string md5_hex(std::string_view text);

std::string wechat_account_root_path(std::string_view unback_path);  // tree/Apps/<container>
std::string wechat_documents_dir(std::string_view unback_path);      // root/<documents>
// Matches the account-folder pattern and is not the reserved name.
bool is_wechat_account_dir_name(std::string_view name);
// The folder two levels above.
std::string grandparent_dir(std::string_view account_dir);

std::string wechat_contact_db_path(std::string_view account_dir);
std::string wechat_session_db_path(std::string_view account_dir);
std::string wechat_aux_db_path(std::string_view account_dir);

// The documents folder's path below the tree, and an account folder's.
std::string wechat_documents_rel();
std::string wechat_account_rel(std::string_view account_id);
// The account folder (not checked to exist), or one of the two errors; an
// existing folder that is not reached beneath the tree (a link on the way
// leaves it) is outside.
Result<std::string> resolve_wechat_account_dir(std::string_view unback_path, std::string_view account_id);
// The same folder reached beneath the tree, for the media files the
// account's databases name; nullopt for an invalid ID or a folder that is
// missing or leads outside the tree.
std::optional<ConfinedDir> open_wechat_account_folder(std::string_view unback_path, std::string_view account_id);

// The WeChat container (tree/Apps/<container>) of an account folder that
// resolve_wechat_account_dir gave, reached beneath its tree: the avatars of
// every account lie below it. nullopt for any other path, or a container that
// is missing or leads outside the tree.
std::optional<ConfinedDir> open_wechat_container_folder(std::string_view account_dir);

// The host path, its links resolved, of the account folder's file `rel`
// (words::kContactDb, ...); "" when it is missing or leads outside the folder.
std::string reach_wechat_file(std::string_view account_dir, std::string_view rel);

// Read-only, on the backup-tree opener (the path URI-escaped).
Result<sqlite::Database> open_wechat_db(std::string_view path);

// Runs a query on the account's contact database (one text parameter when
// given), handing each row to `row` until it answers false. False when the
// database is missing or cannot be opened or queried; a failing row ends
// the rows.
bool query_contact_db(std::string_view account_dir, std::string_view sql, std::optional<std::string_view> param,
                      const std::function<bool(sqlite::Statement&)>& row);

// Rows of the table of the account folder's database `rel` (words::kContactDb,
// ...): 0 without the database; one that cannot be read or lacks the table
// fails (common::kUnreadableData).
Result<std::int64_t> count_wechat_rows(std::string_view account_dir, std::string_view rel, std::string_view table);

struct WeChatMessageTable {
  std::string db_path;
  std::string table;
  std::string rel;  // of the database, below the account folder
};

// The "Chat_" tables of the message databases of "DB" (file names matching
// the message pattern, sorted byte-wise, reached as reach_wechat_file does),
// each database in its listing order. A message database that cannot be
// read fails the scan: a chat's table may lie in it.
Result<std::vector<WeChatMessageTable>> scan_wechat_message_tables(std::string_view account_dir);
// The first table named "Chat_" + md5_hex(user name) in that order.
Result<std::optional<WeChatMessageTable>> find_wechat_chat_table(std::string_view account_dir,
                                                                 std::string_view user_name);
// The same lookup over a scan made once.
std::optional<WeChatMessageTable> find_in_tables(const std::vector<WeChatMessageTable>& tables,
                                                 std::string_view user_name);
Result<std::int64_t> count_wechat_messages(std::string_view account_dir);

// One scan of the message tables that keeps their databases open, so that
// counting many chats parses each database's schema once.
class WeChatMessageTableIndex {
 public:
  // Fails as the scan does.
  static Result<WeChatMessageTableIndex> open(std::string_view account_dir);
  // Rows of the chat's table (the first in scan order); 0 when it has none.
  Result<std::int64_t> count_messages(std::string_view user_name);

 private:
  WeChatMessageTableIndex() = default;
  std::vector<sqlite::Database> dbs_;
  std::vector<std::string> rels_;  // of dbs_, below the account folder
  std::map<std::string, std::size_t, std::less<>> db_of_table_;  // first one wins
};

}  // namespace tobrin::unback::wechat
