#include "unback/readers/notes/note_store.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/parallel.h"
#include "base/reference_date.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/notes/note_attachments.h"
#include "unback/readers/notes/note_html.h"

namespace tobrin::unback::notes {
namespace {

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
constexpr std::string_view kSortRoom = "PRAGMA cache_size = -65536";

// Bodies are decoded on a few threads while the rows are still being read:
// each note is independent of the others. Rows go over in batches, each with
// its compressed bodies end to end in one buffer.
constexpr unsigned kMaxBodyWorkers = 8;
constexpr std::size_t kNotesPerBatch = 64;

class BodyDecoder {
 public:
  using Fill = std::function<void(Note&, ByteView body)>;
  explicit BodyDecoder(Fill fill) : fill_(std::move(fill)) {}
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;
  ~BodyDecoder() { close(); }

  void add(Note note, ByteView body) {
    if (!open_) start_batch();
    open_->notes.push_back(std::move(note));
    open_->bodies.insert(open_->bodies.end(), body.begin(), body.end());
    open_->ends.push_back(open_->bodies.size());
    if (open_->notes.size() == kNotesPerBatch) hand_over();
  }

  // Every note added, in order, with its body decoded.
  std::vector<Note> finish() {
    close();
    std::size_t total = 0;
    for (const auto& b : batches_) total += b->notes.size();
    std::vector<Note> notes;
    notes.reserve(total);
    for (auto& b : batches_) std::move(b->notes.begin(), b->notes.end(), std::back_inserter(notes));
    batches_.clear();
    return notes;
  }

 private:
  struct Batch {
    std::vector<Note> notes;
    Bytes bodies;
    std::vector<std::size_t> ends;
  };

  void start_batch() {
    open_ = batches_.emplace_back(std::make_unique<Batch>()).get();
    open_->notes.reserve(kNotesPerBatch);
    open_->ends.reserve(kNotesPerBatch);
  }

  void hand_over() {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(open_);
    }
    open_ = nullptr;
    ready_.notify_one();
    // A helper per batch waiting, up to the limit: one note alone asks for none.
    static const std::size_t max_helpers = std::clamp(processor_count(), 1u, kMaxBodyWorkers) - 1;
    if (asked_ >= max_helpers) return;
    ++asked_;
    helpers_.add([this] { work(); });  // if refused, close() does the work here
  }

  // Hands the last batch over, helps until every batch is done and waits for
  // the helpers to let go.
  void close() {
    if (open_) hand_over();
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
    work();
    helpers_.join();
  }

  void work() {
    while (true) {
      Batch* batch;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        batch = queue_.front();
        queue_.pop_front();
      }
      const ByteView bodies(batch->bodies);
      std::size_t begin = 0;
      for (std::size_t i = 0; i < batch->notes.size(); ++i) {
        fill_(batch->notes[i], bodies.subspan(begin, batch->ends[i] - begin));
        begin = batch->ends[i];
      }
    }
  }

  const Fill fill_;
  std::vector<std::unique_ptr<Batch>> batches_;
  Batch* open_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Batch*> queue_;
  bool closed_ = false;
  std::size_t asked_ = 0;  // helpers asked for
  Helpers helpers_;        // last: joined before the rest goes
};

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

// The rows of one query form, each note's body decoded by `fill` when given.
Result<std::vector<Note>> read_modern_rows(sqlite::Database& db, std::string_view sql, const BodyDecoder::Fill& fill) {
  std::optional<BodyDecoder> decoder;
  if (fill) decoder.emplace(fill);
  auto notes = run_query(db, sql, [&](common::RowScan& row, std::vector<Note>& notes) {
    Note n{.ID = row.integer(), .Title = row.text(), .Snippet = row.text()};
    const double modified = row.real();
    const ByteView body = row.bytes_view();
    if (!row.ok()) return;
    n.Modified = unix_from_2001(modified);
    if (decoder) {
      decoder->add(std::move(n), body);
    } else {
      notes.push_back(std::move(n));
    }
  });
  if (!notes || !decoder) return notes;
  return decoder->finish();
}

// The tree the rendered bodies take their pictures from, opened once per read.
std::optional<ConfinedDir> pictures_of(const std::string& unback_path, bool with_bodies) {
  if (!with_bodies) return std::nullopt;
  auto tree = common::open_tree_folder(unback_path, "");
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

}  // namespace

namespace {

Result<std::vector<Note>> read_modern_notes(sqlite::Database& db, const std::string& unback_path, bool with_bodies,
                                            std::int64_t id) {
  // The newest-first order sorts whole rows, bodies included: room for the
  // sort in memory instead of temporary files. Only speed depends on it.
  (void)db.exec(std::string(kSortRoom));
  const NoteAttachmentMap index = with_bodies ? TRY(load_note_attachments(db)) : NoteAttachmentMap{};
  const auto tree = pictures_of(unback_path, with_bodies);
  BodyDecoder::Fill fill;
  if (with_bodies)
    fill = [&](Note& n, ByteView body) {
      if (const auto inflated = inflate_note_data(body)) {
        n.Body = note_snippet_from_inflated(*inflated);
        n.Segments = decode_inflated_note_text(*inflated, &index);
      }
      n.HTML = render_note_html(tree ? &*tree : nullptr, n, &index);
    };
  return common::first_fitting_form<std::vector<Note>>(kModernForms, [&](const ModernForm& form) {
    std::string sql(kModernHead);
    sql += form.middle;
    if (id > 0) sql += fmt::format(fmt::runtime(form.filter), id);
    sql += form.tail;
    return read_modern_rows(db, sql, fill);
  });
}

Result<std::vector<Note>> read_legacy_notes(sqlite::Database& db, const std::string& unback_path, bool with_bodies,
                                            std::int64_t id) {
  const auto tree = pictures_of(unback_path, with_bodies);
  const auto on_row = [&](common::RowScan& row, std::vector<Note>& notes) {
    Note n{.ID = row.integer(), .Title = row.text(), .Snippet = row.text()};
    const double modified = row.real();
    if (!row.ok() || (id > 0 && n.ID != id)) return;
    n.Modified = unix_from_2001(modified);
    if (with_bodies) {
      n.Body = n.Snippet;
      n.HTML = render_note_html(tree ? &*tree : nullptr, n, nullptr);
    }
    notes.push_back(std::move(n));
  };
  return common::first_fitting_form<std::vector<Note>>(kLegacyQueries,
                                                       [&](std::string_view sql) { return run_query(db, sql, on_row); });
}

}  // namespace

Result<std::vector<Note>> load_notes(const std::string& unback_path, bool with_bodies, std::int64_t id) {
  using Notes = std::vector<Note>;
  if (common::is_tree_file(unback_path, common::tree::kNoteStoreDb))
    return common::read_tree_data<Notes>(unback_path, common::tree::kNoteStoreDb, [&](sqlite::Database& db) {
      return read_modern_notes(db, unback_path, with_bodies, id);
    });
  return common::read_tree_data<Notes>(unback_path, common::tree::kLegacyNotesDb, [&](sqlite::Database& db) {
    return read_legacy_notes(db, unback_path, with_bodies, id);
  });
}

Result<Note> read_note(const std::string& unback_path, std::int64_t id) {
  auto notes = TRY(load_notes(unback_path, true, id));
  if (notes.empty()) return fail(fmt::format("note {} not found", id));
  return std::move(notes.front());
}

}  // namespace tobrin::unback::notes
