#include "sqlite/sqlite.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>

namespace tobrin::sqlite {

namespace detail {

// What the progress handler checks, and why it stopped the last statement.
struct Watch {
  enum class Stop { kNone, kContext, kLimit };
  Context ctx;
  std::uint64_t limit_ticks = 0;  // 0: no limit
  std::uint64_t ticks = 0;        // of the statement that runs now
  Stop stop = Stop::kNone;

  void begin(std::uint64_t carried) {
    ticks = carried;
    stop = Stop::kNone;
  }
};

}  // namespace detail

namespace {

using detail::Watch;

// The handler runs every kTickSteps virtual-machine steps; the step limit is
// counted in those ticks.
constexpr int kTickSteps = 10'000;

std::uint64_t limit_ticks(std::uint64_t steps) { return steps == 0 ? 0 : std::max<std::uint64_t>(1, steps / kTickSteps); }

int on_progress(void* arg) {
  Watch& w = *static_cast<Watch*>(arg);
  if (w.ctx.done()) {
    w.stop = Watch::Stop::kContext;
    return 1;
  }
  if (w.limit_ticks != 0 && ++w.ticks > w.limit_ticks) {
    w.stop = Watch::Stop::kLimit;
    return 1;
  }
  return 0;
}

// SQLite only says "interrupted"; the watch knows whether the context or the limit did it.
Error sqlite_error(std::string_view what, sqlite3* db, int rc, const Watch* watch = nullptr) {
  std::string text(what);
  if (watch != nullptr && (rc & 0xff) == SQLITE_INTERRUPT) {
    if (watch->stop == Watch::Stop::kContext) return Error::wrap(std::move(text), watch->ctx.check().error());
    if (watch->stop == Watch::Stop::kLimit)
      return Error(text + ": the statement ran past its step limit of " +
                       std::to_string(watch->limit_ticks * kTickSteps) + " steps",
                   ErrorKind::kIo);
  }
  text += ": ";
  text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(std::move(text), ErrorKind::kIo);
}

// Nothing the file holds may act with this program's trust: no functions or
// virtual tables from its schema, no views or virtual tables behind a name a
// caller takes for a table, no statement that runs without end.
Result<void> distrust(sqlite3* db, Watch& watch) {
  for (const auto& [option, value] : {std::pair{SQLITE_DBCONFIG_DEFENSIVE, 1}, std::pair{SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                      std::pair{SQLITE_DBCONFIG_ENABLE_VIEW, 0}}) {
    int now = -1;
    if (sqlite3_db_config(db, option, value, &now) != SQLITE_OK || now != value)
      return fail("sqlite: set the options for an untrusted file", ErrorKind::kUnsupported);
  }
  if (const int rc = sqlite3_drop_modules(db, nullptr); rc != SQLITE_OK) return fail(sqlite_error("sqlite: drop modules", db, rc));
  watch.limit_ticks = limit_ticks(kStepLimit);
  sqlite3_progress_handler(db, kTickSteps, on_progress, &watch);
  return {};
}

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::kReadWrite:
      return SQLITE_OPEN_READWRITE;
    case OpenMode::kCreate:
      return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    case OpenMode::kReadOnly:
    default:
      return SQLITE_OPEN_READONLY;
  }
}

}  // namespace

std::string quote_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

std::string file_uri(std::string_view path) {
  std::string uri = "file:";
  // "//" right after "file:" would start an authority; an empty one keeps
  // the path whole.
  if (!path.empty() && path.front() == '/') uri += "//";
  for (const char c : path) {
    switch (c) {
      case '%': uri += "%25"; break;
      case '?': uri += "%3f"; break;
      case '#': uri += "%23"; break;
      default: uri += c;
    }
  }
  return uri;
}

bool has_file_header(int fd) {
  char head[kFileHeader.size()];
  return fd >= 0 && ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
         std::string_view(head, sizeof head) == kFileHeader;
}

Result<Database> Database::open_uri(const std::string& uri, OpenMode mode, Trust trust) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(uri.c_str(), &db, open_flags(mode) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error("sqlite: open " + uri, db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  Database out(db, uri, std::make_unique<Watch>());
  if (trust == Trust::kUntrusted) TRY_WRAP(distrust(db, *out.watch_), "sqlite: open " + uri);
  return out;
}

Result<Database> Database::open(std::string_view path, OpenMode mode, Trust trust) {
  return open_uri(file_uri(path), mode, trust);
}

Database::Database(sqlite3* db, std::string uri, std::unique_ptr<Watch> watch)
    : db_(db), uri_(std::move(uri)), watch_(std::move(watch)) {}
Database::Database(Database&& o) noexcept
    : db_(std::exchange(o.db_, nullptr)), uri_(std::move(o.uri_)), watch_(std::move(o.watch_)) {}
Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    uri_ = std::move(o.uri_);
    watch_ = std::move(o.watch_);
  }
  return *this;
}
Database::~Database() { sqlite3_close_v2(db_); }

void Database::watch(Context ctx) {
  watch_->ctx = std::move(ctx);
  sqlite3_progress_handler(db_, kTickSteps, on_progress, watch_.get());
}

void Database::set_step_limit_ForTesting(std::uint64_t steps) { watch_->limit_ticks = limit_ticks(steps); }

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  watch_->begin(0);
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite_error("sqlite: prepare", db_, rc, watch_.get()));
  }
  return Statement(db_, stmt, watch_.get());
}

Result<void> Database::exec(const std::string& sql) {
  char* message = nullptr;
  watch_->begin(0);
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    const std::string detail = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    if ((rc & 0xff) == SQLITE_INTERRUPT) return fail(sqlite_error("sqlite: exec", db_, rc, watch_.get()));
    return fail("sqlite: exec: " + detail, ErrorKind::kIo);
  }
  return {};
}

Statement::Statement(Statement&& o) noexcept
    : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)), watch_(o.watch_), ticks_(o.ticks_) {}
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
    watch_ = o.watch_;
    ticks_ = o.ticks_;
  }
  return *this;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::error(std::string_view what) const { return sqlite_error(what, db_, SQLITE_ERROR); }

Result<void> Statement::bind(int index, std::string_view text) {
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return fail(error("sqlite: bind"));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(error("sqlite: bind"));
  return {};
}

Result<void> Statement::bind_real(int index, double value) {
  if (sqlite3_bind_double(stmt_, index, value) != SQLITE_OK) return fail(error("sqlite: bind"));
  return {};
}

Statement::Type Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return Type::kInteger;
    case SQLITE_FLOAT: return Type::kReal;
    case SQLITE_TEXT: return Type::kText;
    case SQLITE_BLOB: return Type::kBlob;
    default: return Type::kNull;
  }
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name ? name : "";
}

Result<bool> Statement::step() {
  // A statement that hands out rows without end runs out its limit across steps.
  watch_->begin(ticks_);
  const int rc = sqlite3_step(stmt_);
  ticks_ = watch_->ticks;
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error("sqlite: step", db_, rc, watch_));
}

Result<void> Statement::reset() {
  ticks_ = 0;
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return fail(sqlite_error("sqlite: reset", db_, rc, watch_));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const { return std::string(column_text_view(column)); }

std::string_view Statement::column_text_view(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(n));
}

Bytes Statement::column_blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? Bytes() : Bytes(p, p + n);
}

ByteView Statement::column_blob_view(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? ByteView() : ByteView(p, static_cast<std::size_t>(n));
}

}  // namespace tobrin::sqlite
