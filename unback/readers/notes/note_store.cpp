#include "unback/readers/notes/note_store.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include <fmt/format.h>

#include "base/parallel.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/notes/note_attachments.h"
#include "unback/readers/notes/note_html.h"

namespace tobrin::unback::notes {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Three generations of the modern store: numbered title columns, the other
// numbering, and the unnumbered columns of the first versions.
constexpr std::string_view kModernHead = "SELECT n.Z_PK, ";
struct ModernForm {
  std::string_view middle, filter, tail;
};
constexpr ModernForm kModernForms[] = {
    {"COALESCE(n.ZTITLE1, ''), COALESCE(n.ZSNIPPET, ''), COALESCE(n.ZMODIFICATIONDATE1, 0), d.ZDATA "
     "FROM ZICCLOUDSYNCINGOBJECT n JOIN ZICNOTEDATA d ON d.ZNOTE = n.Z_PK "
     "WHERE COALESCE(n.ZMARKEDFORDELETION, 0) = 0",
     " AND n.Z_PK = {}", " ORDER BY n.ZMODIFICATIONDATE1 DESC"},
    {"COALESCE(n.ZTITLE2, ''), COALESCE(n.ZSNIPPET, ''), COALESCE(n.ZMODIFICATIONDATE, 0), d.ZDATA "
     "FROM ZICCLOUDSYNCINGOBJECT n JOIN ZICNOTEDATA d ON d.ZNOTE = n.Z_PK "
     "WHERE COALESCE(n.ZMARKEDFORDELETION, 0) = 0",
     " AND n.Z_PK = {}", " ORDER BY n.ZMODIFICATIONDATE DESC"},
    {"COALESCE(n.ZTITLE, ''), COALESCE(n.ZSNIPPET, ''), COALESCE(n.ZMODIFICATIONDATE, 0), d.ZDATA "
     "FROM ZICNOTE n JOIN ZICNOTEDATA d ON d.ZNOTE = n.Z_PK WHERE 1 = 1",
     " AND n.Z_PK = {}", " ORDER BY n.ZMODIFICATIONDATE DESC"},
};

constexpr std::string_view kLegacyQueries[] = {
    "SELECT n.Z_PK, COALESCE(n.ZTITLE, ''), COALESCE(b.ZCONTENT, n.ZSUMMARY, ''), COALESCE(n.ZMODIFICATIONDATE, 0) "
    "FROM ZNOTE n LEFT JOIN ZNOTEBODY b ON b.ZOWNER = n.Z_PK",
    "SELECT Z_PK, COALESCE(ZTITLE, ''), COALESCE(ZSUMMARY, ''), COALESCE(ZMODIFICATIONDATE, 0) FROM ZNOTE",
    "SELECT ROWID, COALESCE(title, ''), COALESCE(summary, ''), COALESCE(modification_date, 0) FROM Note",
};
// A legacy file that is no database holds no notes.
constexpr std::string_view kLegacyNoNotesMarker = "file is not a database";

std::int64_t unix_from_2001(double seconds) {
  return static_cast<std::int64_t>(std::trunc(seconds)) + 978'307'200;
}

bool status_ok(const fs::path& p) {
  std::error_code ec;
  (void)fs::status(p, ec);
  return !ec;
}

// Bodies are decoded on a few threads: each note is independent of the others.
constexpr unsigned kMaxBodyWorkers = 8;
constexpr std::size_t kNotesPerWorker = 64;

template <class Fill>
void for_each_note(std::vector<Note>& notes, const Fill& fill) {
  const auto workers = static_cast<unsigned>(std::min<std::size_t>(kMaxBodyWorkers, notes.size() / kNotesPerWorker + 1));
  for_each_index(notes.size(), workers, [&](std::size_t i) { fill(notes[i], i); });
}

template <class Row>
Result<std::vector<Note>> run_query(sqlite::Database& db, std::string_view sql, const Row& on_row) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<Note> notes;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    common::RowScan row(*stmt);
    on_row(row, notes);
  }
  return notes;
}

}  // namespace

Json to_json(const Note& n) {
  Json segments = nullptr;
  if (!n.Segments.empty()) {
    segments = Json::array();
    for (const auto& s : n.Segments) segments.push_back(to_json(s));
  }
  return {{"ID", n.ID},     {"Title", n.Title},       {"Snippet", n.Snippet},  {"Body", n.Body},
          {"HTML", n.HTML}, {"Modified", n.Modified}, {"Segments", segments}};
}

Result<std::vector<Note>> read_modern_notes(const std::string& db_path, const std::string& unback_path,
                                            bool with_bodies, std::int64_t id) {
  auto db = common::open_backup_sqlite(db_path);
  if (!db) return std::unexpected(db.error());
  const NoteAttachmentMap index = with_bodies ? load_note_attachments(*db) : NoteAttachmentMap{};
  std::vector<Bytes> bodies;
  const auto on_row = [&](common::RowScan& row, std::vector<Note>& notes) {
    Note n{.ID = row.integer(), .Title = row.text(), .Snippet = row.text()};
    const double modified = row.real();
    Bytes body = row.bytes();
    if (!row.ok()) return;
    n.Modified = unix_from_2001(modified);
    if (with_bodies) bodies.push_back(std::move(body));
    notes.push_back(std::move(n));
  };
  Result<std::vector<Note>> result = std::vector<Note>{};
  for (const auto& form : kModernForms) {
    std::string sql(kModernHead);
    sql += form.middle;
    if (id > 0) sql += fmt::format(fmt::runtime(form.filter), id);
    sql += form.tail;
    bodies.clear();
    result = run_query(*db, sql, on_row);
    if (result) break;
  }
  if (result && with_bodies)
    for_each_note(*result, [&](Note& n, std::size_t i) {
      if (const auto inflated = inflate_note_data(bodies[i])) {
        n.Body = note_snippet_from_inflated(*inflated);
        n.Segments = decode_inflated_note_text(*inflated, &index);
      }
      n.HTML = render_note_html(unback_path, n, &index);
    });
  return result;
}

Result<std::vector<Note>> read_legacy_notes(const std::string& unback_path, bool with_bodies, std::int64_t id) {
  const fs::path path = common::tree_file(unback_path, common::tree::kLegacyNotesDb);
  if (!status_ok(path)) return std::vector<Note>{};
  auto db = common::open_backup_sqlite(path.string());
  if (!db) return std::unexpected(db.error());
  const auto on_row = [&](common::RowScan& row, std::vector<Note>& notes) {
    Note n{.ID = row.integer(), .Title = row.text(), .Snippet = row.text()};
    const double modified = row.real();
    if (!row.ok() || (id > 0 && n.ID != id)) return;
    n.Modified = unix_from_2001(modified);
    if (with_bodies) {
      n.Body = n.Snippet;
      n.HTML = render_note_html(unback_path, n, nullptr);
    }
    notes.push_back(std::move(n));
  };
  Result<std::vector<Note>> result = std::vector<Note>{};
  for (auto sql : kLegacyQueries) {
    result = run_query(*db, sql, on_row);
    if (result) return result;
    if (result.error().text().find(kLegacyNoNotesMarker) != std::string::npos) return std::vector<Note>{};
  }
  return result;
}

Result<std::vector<Note>> load_notes(const std::string& unback_path, bool with_bodies, std::int64_t id) {
  const fs::path modern = common::tree_file(unback_path, common::tree::kNoteStoreDb);
  if (status_ok(modern))
    if (auto notes = read_modern_notes(modern.string(), unback_path, with_bodies, id)) return notes;
  return read_legacy_notes(unback_path, with_bodies, id);
}

core::ApiResult ReadUnbackNotes(const std::string& unback_path) {
  auto notes = load_notes(unback_path, false, 0);
  if (!notes) return core::error_result(notes.error());
  Json data = Json::array();
  for (const auto& n : *notes) data.push_back(to_json(n));
  return core::ok(std::move(data));
}

core::ApiResult ReadUnbackNote(const std::string& unback_path, std::int64_t id) {
  auto notes = load_notes(unback_path, true, id);
  if (!notes) return core::error_result(notes.error());
  if (notes->empty()) return core::error_result(Error(fmt::format("note {} not found", id)));
  return core::ok(to_json(notes->front()));
}

}  // namespace tobrin::unback::notes
