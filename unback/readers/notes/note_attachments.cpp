/*
 * Loads the attachments of a note store into a map keyed by identifier. load_note_attachments
 * first finds out whether the store has the web link column, fills that into both query forms and
 * lets first_fitting_form try them through run(). run() reads the rows one by one and turns table
 * data or lines of text into cells.
 */
#include "unback/readers/notes/note_attachments.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"

namespace tobrin::unback::notes {
namespace {

// Attachment rows and the media row each points at, then the web link's
// address ({}: the column, or an empty text for a store without it); the
// second form is the older column set (no summary, unnumbered table data).
constexpr std::string_view kAttachmentQueries[] = {
    "SELECT a.ZIDENTIFIER, a.ZTYPEUTI, COALESCE(m.ZIDENTIFIER, ''), COALESCE(m.ZFILENAME, ''), "
    "COALESCE(a.ZSUMMARY, ''), a.ZMERGEABLEDATA1, {} FROM ZICCLOUDSYNCINGOBJECT a "
    "LEFT JOIN ZICCLOUDSYNCINGOBJECT m ON m.Z_PK = a.ZMEDIA "
    "WHERE a.ZIDENTIFIER IS NOT NULL AND a.ZTYPEUTI IS NOT NULL ORDER BY a.Z_PK",
    "SELECT a.ZIDENTIFIER, a.ZTYPEUTI, COALESCE(m.ZIDENTIFIER, ''), COALESCE(m.ZFILENAME, ''), '', "
    "a.ZMERGEABLEDATA, {} FROM ZICCLOUDSYNCINGOBJECT a LEFT JOIN ZICCLOUDSYNCINGOBJECT m ON m.Z_PK = a.ZMEDIA "
    "WHERE a.ZIDENTIFIER IS NOT NULL AND a.ZTYPEUTI IS NOT NULL ORDER BY a.Z_PK",
};
constexpr std::string_view kAttachmentTable = "ZICCLOUDSYNCINGOBJECT";
constexpr std::string_view kURLColumn = "ZURLSTRING";

Result<NoteAttachmentMap> run(sqlite::Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  NoteAttachmentMap map;
  while (true) {
    auto more = stmt->step();
    // An error while stepping fails the whole load, unlike a row whose columns do not read, which
    // is merely skipped below.
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    common::RowScan row(*stmt);
    std::string id = row.text();
    // Braced initializers run from left to right and each call takes the next column, so the
    // fields must keep the order of the SELECT list.
    NoteAttachmentRef ref{.TypeIdentifier = row.text(), .MediaIdentifier = row.text(), .FileName = row.text(),
                          .ContentText = row.text()};
    const Bytes blob = row.bytes();
    ref.URL = row.text();
    if (!row.ok()) continue;
    if (ref.TypeIdentifier == kNoteTableType && !blob.empty()) ref.Table = decode_note_table(blob);
    // In the older form the content text is always empty, so such an attachment gets no cells from
    // it.
    if (ref.TypeIdentifier == kNoteLinesTableType && ref.Table.empty()) ref.Table = note_lines_table(ref.ContentText);
    map.insert_or_assign(std::move(id), std::move(ref));
  }
  return map;
}

}  // namespace

Result<NoteAttachmentMap> load_note_attachments(sqlite::Database& db) {
  // Looked up once beforehand, so a missing link column does not double the number of query forms.
  const std::string_view url =
      TRY(common::has_column(db, kAttachmentTable, kURLColumn)) ? "COALESCE(a.ZURLSTRING, '')" : "''";
  std::array<std::string, std::size(kAttachmentQueries)> forms;
  for (std::size_t i = 0; i < forms.size(); ++i) forms[i] = fmt::format(fmt::runtime(kAttachmentQueries[i]), url);
  return common::first_fitting_form<NoteAttachmentMap>(forms, [&](const std::string& sql) { return run(db, sql); });
}

}  // namespace tobrin::unback::notes
