#include "unback/readers/personal/safari.h"

#include <set>

#include "base/reference_date.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::personal {
namespace {

// SQLite's words for a column the query names and the table lacks.
constexpr std::string_view kNoSuchColumn = "no such column";

// Type 0 rows are bookmarks (folders are 1); a bookmark without a title is
// left out by the row rule. A row marked deleted is one the user removed:
// the browser keeps it only until its deletion is synced.
constexpr std::string_view kBookmarkQuery =
    "SELECT id, title, url FROM bookmarks WHERE type = 0 AND IFNULL(deleted, 0) = 0 ORDER BY id";
// Databases from before that mark.
constexpr std::string_view kUnmarkedBookmarkQuery = "SELECT id, title, url FROM bookmarks WHERE type = 0 ORDER BY id";
constexpr std::string_view kHistoryQuery =
    "SELECT v.id, i.url, IFNULL(v.title, ''), v.visit_time FROM history_visits v "
    "JOIN history_items i ON i.id = v.history_item ORDER BY v.visit_time DESC, v.id DESC";
// Each tab is a bookmark row inside its tab group's folder; a closed tab is
// marked deleted like a bookmark.
constexpr std::string_view kTabQuery =
    "SELECT t.id, IFNULL(t.title, ''), IFNULL(t.url, ''), IFNULL(g.title, ''), t.hidden, t.order_index "
    "FROM bookmarks t LEFT JOIN bookmarks g ON g.id = t.parent WHERE t.type = 0 AND IFNULL(t.deleted, 0) = 0 "
    "ORDER BY t.parent, t.order_index, t.id";
constexpr std::string_view kUnmarkedTabQuery =
    "SELECT t.id, IFNULL(t.title, ''), IFNULL(t.url, ''), IFNULL(g.title, ''), t.hidden, t.order_index "
    "FROM bookmarks t LEFT JOIN bookmarks g ON g.id = t.parent WHERE t.type = 0 "
    "ORDER BY t.parent, t.order_index, t.id";

// The rows of `marked`; a table without the deletion mark (a store of an
// older system) is read by `unmarked`. Any other failure is the store's.
template <class T, class Fill>
Result<std::vector<T>> read_undeleted_rows(const std::string& unback_path, std::string_view rel, std::string_view marked,
                                           std::string_view unmarked, Fill fill) {
  auto rows = read_tree_rows<T>(unback_path, rel, QuerySpec{marked, {}}, fill);
  if (!rows && rows.error().text().find(kNoSuchColumn) != std::string::npos)
    return read_tree_rows<T>(unback_path, rel, QuerySpec{unmarked, {}}, fill);
  return rows;
}

}  // namespace

Result<std::vector<SafariBookmark>> read_safari_bookmarks(const std::string& unback_path) {
  auto rows = TRY(read_undeleted_rows<SafariBookmark>(unback_path, common::tree::kSafariBookmarksDb, kBookmarkQuery,
                                                     kUnmarkedBookmarkQuery, [](common::RowScan& row) {
                                                       SafariBookmark b;
                                                       b.ID = row.integer();
                                                       b.Title = row.text();
                                                       b.URL = row.text();
                                                       return b;
                                                     }));
  std::set<std::string> seen;
  std::vector<SafariBookmark> out;
  for (auto& b : rows) {
    std::string key = b.Title;
    key.push_back('\0');
    key += b.URL;
    if (seen.insert(std::move(key)).second) out.push_back(std::move(b));
  }
  return out;
}

Result<std::vector<SafariHistoryItem>> read_safari_history(const std::string& unback_path) {
  return read_tree_rows<SafariHistoryItem>(unback_path, common::tree::kSafariHistoryDb,
                                      QuerySpec{kHistoryQuery}, [](common::RowScan& row) {
                                        SafariHistoryItem h;
                                        h.ID = row.integer();
                                        h.URL = row.text();
                                        h.Title = row.text();
                                        h.VisitTime = unix_from_2001(row.real());
                                        return h;
                                      });
}

Result<std::vector<SafariTab>> read_safari_tabs(const std::string& unback_path) {
  std::string_view rel = common::tree::kSafariTabsDbs[0];
  for (auto candidate : common::tree::kSafariTabsDbs) {
    rel = candidate;
    if (common::is_tree_file(unback_path, rel)) break;
  }
  return read_undeleted_rows<SafariTab>(unback_path, rel, kTabQuery, kUnmarkedTabQuery, [](common::RowScan& row) {
    SafariTab t;
    t.ID = row.integer();
    t.Title = row.text();
    t.URL = row.text();
    t.Folder = row.text();
    t.Hidden = row.integer();
    t.OrderIndex = row.integer();
    return t;
  });
}


}  // namespace tobrin::unback::personal
