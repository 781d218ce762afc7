#include "unback/wechat/paths.h"

#include <fnmatch.h>
#include <sys/stat.h>
#include <openssl/evp.h>

#include <algorithm>

#include "base/confined_dir.h"
#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/tree_files.h"
#include "unback/wechat/wechat_words.h"

namespace tobrin::unback::wechat {
namespace {

constexpr std::string_view kAppsFolder = "Apps";

// The files of the account folder's `dir` whose names match, in name order:
// each one's host path and its path below the account folder.
std::vector<std::pair<std::string, std::string>> matching_files(std::string_view account_dir, std::string_view dir,
                                                                std::string_view pattern) {
  std::vector<std::pair<std::string, std::string>> out;
  auto folder = ConfinedDir::open(std::string(account_dir));
  if (!folder) return out;
  auto entries = folder->list(dir);
  if (!entries) return out;
  const std::string pat(pattern);
  for (const ConfinedEntry& e : *entries) {
    // Only the name is matched: characters of the folder's own path are no pattern.
    if (::fnmatch(pat.c_str(), e.name.c_str(), FNM_PERIOD) != 0) continue;
    std::string rel = join_path(dir, e.name);
    if (std::string path = reach_wechat_file(account_dir, rel); !path.empty())
      out.emplace_back(std::move(path), std::move(rel));
  }
  return out;
}

}  // namespace

std::string md5_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, size));
}

std::string wechat_account_root_path(std::string_view unback_path) {
  return join_path(join_path(unback_path, kAppsFolder), words::kContainerFolder);
}
std::string wechat_documents_dir(std::string_view unback_path) {
  return join_path(wechat_account_root_path(unback_path), words::kDocumentsFolder);
}

bool is_wechat_account_dir_name(std::string_view name) {
  if (name.size() != 32 || name == words::kReservedAccountDir) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string grandparent_dir(std::string_view account_dir) { return parent_path(parent_path(clean_path(account_dir))); }

std::string wechat_contact_db_path(std::string_view account_dir) { return join_path(account_dir, words::kContactDb); }
std::string wechat_session_db_path(std::string_view account_dir) { return join_path(account_dir, words::kSessionDb); }
std::string wechat_aux_db_path(std::string_view account_dir) { return join_path(account_dir, words::kAuxDb); }

std::string wechat_documents_rel() {
  return join_path(join_path(kAppsFolder, words::kContainerFolder), words::kDocumentsFolder);
}
std::string wechat_account_rel(std::string_view account_id) { return join_path(wechat_documents_rel(), account_id); }

Result<std::string> resolve_wechat_account_dir(std::string_view unback_path, std::string_view account_id) {
  if (!is_wechat_account_dir_name(account_id)) return fail(std::string(kErrInvalidAccount), ErrorKind::kMalformed);
  const std::string folder = join_path(wechat_documents_dir(unback_path), account_id);
  // Lexically inside the container and not the container itself.
  const std::string root = clean_path(wechat_account_root_path(unback_path));
  const bool inside = folder.size() > root.size() + 1 && folder.starts_with(root) &&
                      (folder[root.size()] == '/' || root == "/");
  if (!inside) return fail(std::string(kErrAccountOutside), ErrorKind::kMalformed);
  // Inside by name, it may still lie outside through a link on the way.
  struct stat st {};
  const bool exists = ::stat(folder.c_str(), &st) == 0;
  const auto tree = ConfinedDir::open(std::string(unback_path));
  if (exists && !(tree && tree->stat(wechat_account_rel(account_id))))
    return fail(std::string(kErrAccountOutside), ErrorKind::kMalformed);
  return folder;
}

std::optional<ConfinedDir> open_wechat_container_folder(std::string_view account_dir) {
  const std::string dir = clean_path(account_dir);
  const std::string account_id = dir.substr(dir.rfind('/') + 1);
  const std::string below_tree = "/" + wechat_account_rel(account_id);
  if (!is_wechat_account_dir_name(account_id) || !dir.ends_with(below_tree)) return std::nullopt;
  const std::string tree = dir.substr(0, dir.size() - below_tree.size());
  auto folder = common::open_tree_folder(tree.empty() ? "/" : tree, join_path(kAppsFolder, words::kContainerFolder));
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::optional<ConfinedDir> open_wechat_account_folder(std::string_view unback_path, std::string_view account_id) {
  if (!is_wechat_account_dir_name(account_id)) return std::nullopt;
  auto folder = common::open_tree_folder(unback_path, wechat_account_rel(account_id));
  if (!folder) return std::nullopt;
  return std::move(*folder);
}

std::string reach_wechat_file(std::string_view account_dir, std::string_view rel) {
  if (!common::is_tree_file(account_dir, rel)) return {};
  auto path = common::tree_file_path(account_dir, rel);
  return path ? std::move(*path) : std::string();
}

Result<sqlite::Database> open_wechat_db(std::string_view path) { return common::open_backup_sqlite(path); }

bool query_contact_db(std::string_view account_dir, std::string_view sql, std::optional<std::string_view> param,
                      const std::function<bool(sqlite::Statement&)>& row) {
  const auto path = reach_wechat_file(account_dir, words::kContactDb);
  if (path.empty()) return false;
  auto db = open_wechat_db(path);
  if (!db) return false;
  auto st = db->prepare(sql);
  if (!st || (param && !st->bind(1, *param))) return false;
  for (;;) {
    auto more = st->step();
    if (!more || !*more || !row(*st)) return true;
  }
}

namespace {

Result<std::int64_t> count_rows(sqlite::Database& db, std::string_view table) {
  return TRY(common::count_table_rows(db, table)).value_or(0);
}

Result<std::vector<std::string>> chat_tables(sqlite::Database& db) {
  std::vector<std::string> tables;
  auto st = TRY(db.prepare(words::kTableListQuery));
  while (TRY(st.step())) {
    std::string table = st.column_text(0);
    if (table.starts_with(words::kChatTablePrefix)) tables.push_back(std::move(table));
  }
  return tables;
}

struct MessageDb {
  std::string path, rel;  // host path; below the account folder, for errors
  sqlite::Database db;
  std::vector<std::string> tables;  // "Chat_" ones, in listing order
};

// Each message database of "DB", in sorted name order; one that cannot be
// read ends the walk with its error, as does an error of `visit`.
Result<void> for_each_message_db(std::string_view account_dir, const std::function<Result<void>(MessageDb&)>& visit) {
  for (auto& [path, rel] : matching_files(account_dir, words::kMessageDbFolder, words::kMessageDbPattern)) {
    auto db = TRY(common::open_data_file(path, rel));
    auto tables = chat_tables(db);
    if (!tables) return fail(common::unreadable_data(rel, std::move(tables).error()));
    MessageDb m{std::move(path), std::move(rel), std::move(db), std::move(*tables)};
    TRY(visit(m));
  }
  return {};
}

// Rows of a table of a message database, its errors as the database's.
Result<std::int64_t> count_chat_rows(MessageDb& m, std::string_view table) {
  auto rows = count_rows(m.db, table);
  if (!rows) return fail(common::unreadable_data(m.rel, std::move(rows).error()));
  return *rows;
}

}  // namespace

Result<std::int64_t> count_wechat_rows(std::string_view account_dir, std::string_view rel, std::string_view table) {
  const std::string path = reach_wechat_file(account_dir, rel);
  if (path.empty()) return 0;
  auto db = TRY(common::open_data_file(path, rel));
  auto rows = [&]() -> Result<std::int64_t> {
    TRY(common::require_columns(db, table, {}));
    return count_rows(db, table);
  }();
  if (!rows) return fail(common::unreadable_data(rel, std::move(rows).error()));
  return *rows;
}

Result<std::vector<WeChatMessageTable>> scan_wechat_message_tables(std::string_view account_dir) {
  std::vector<WeChatMessageTable> out;
  TRY(for_each_message_db(account_dir, [&](MessageDb& m) -> Result<void> {
    for (auto& t : m.tables) out.push_back({m.path, std::move(t), m.rel});
    return {};
  }));
  return out;
}

Result<WeChatMessageTableIndex> WeChatMessageTableIndex::open(std::string_view account_dir) {
  WeChatMessageTableIndex index;
  TRY(for_each_message_db(account_dir, [&](MessageDb& m) -> Result<void> {
    for (auto& t : m.tables) index.db_of_table_.emplace(std::move(t), index.dbs_.size());
    index.dbs_.push_back(std::move(m.db));
    index.rels_.push_back(std::move(m.rel));
    return {};
  }));
  return index;
}

Result<std::int64_t> WeChatMessageTableIndex::count_messages(std::string_view user_name) {
  const auto it = db_of_table_.find(std::string(words::kChatTablePrefix) + md5_hex(user_name));
  if (it == db_of_table_.end()) return 0;
  auto rows = count_rows(dbs_[it->second], it->first);
  if (!rows) return fail(common::unreadable_data(rels_[it->second], std::move(rows).error()));
  return *rows;
}

std::optional<WeChatMessageTable> find_in_tables(const std::vector<WeChatMessageTable>& tables,
                                                 std::string_view user_name) {
  const std::string wanted = std::string(words::kChatTablePrefix) + md5_hex(user_name);
  for (const auto& t : tables)
    if (t.table == wanted) return t;
  return std::nullopt;
}

Result<std::optional<WeChatMessageTable>> find_wechat_chat_table(std::string_view account_dir,
                                                                 std::string_view user_name) {
  return find_in_tables(TRY(scan_wechat_message_tables(account_dir)), user_name);
}

Result<std::int64_t> count_wechat_messages(std::string_view account_dir) {
  std::int64_t total = 0;
  TRY(for_each_message_db(account_dir, [&](MessageDb& m) -> Result<void> {
    for (const auto& t : m.tables) total += TRY(count_chat_rows(m, t));
    return {};
  }));
  return total;
}

}  // namespace tobrin::unback::wechat
