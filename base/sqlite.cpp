/*
 * Wraps an SQLite connection and its prepared statements in movable owners that report failures as
 * Results. A path becomes a "file:" URI and is opened; the connection then compiles SQL into
 * statements, which are bound, stepped and read column by column. Each statement keeps a copy of
 * the connection pointer so that it can fetch the error text. A moved-from object holds a null
 * handle, which SQLite's close and finalize calls accept as a no-op.
 */
#include "base/sqlite.h"

#include <sqlite3.h>

#include <fstream>
#include <utility>

namespace tobrin::sqlite {
namespace {

// The connection's message is more specific than the code's general text, so `rc` matters just
// when there is no connection. The message belongs to the connection and changes with later calls
// on it, hence the copy into `text`.
Error sqlite_error(std::string_view what, sqlite3* db, int rc) {
  std::string text(what);
  text += ": ";
  text += db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error(std::move(text), ErrorKind::kIo);
}

// SQLITE_OPEN_READWRITE alone fails on a missing file; creating one takes kCreate. A value outside
// the enum falls to read-only, the mode that changes least.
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

// SQL writes a quote inside a quoted identifier as two quotes, so a"b becomes "a""b" and cannot
// end the name early.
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
  // '?' would start the query and '#' the fragment, cutting the path short. '%' must be escaped
  // too, or a folder really named "a%3fb" would be decoded to "a?b".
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

bool has_file_header(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char head[kFileHeader.size()];
  // A file shorter than the header makes read() fail, and so does one that could not be opened;
  // both give false before `head` is compared.
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == kFileHeader;
}

Result<Database> Database::open_uri(const std::string& uri, OpenMode mode) {
  sqlite3* db = nullptr;
  // SQLITE_OPEN_URI makes SQLite parse the "file:" form. SQLITE_OPEN_NOMUTEX drops the
  // connection's own lock, so two threads must not use one connection at the same time.
  const int rc = sqlite3_open_v2(uri.c_str(), &db, open_flags(mode) | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    Error e = sqlite_error("sqlite: open " + uri, db, rc);
    // SQLite usually hands out a handle even when opening fails, and it must still be closed. The
    // error is built first because its text is read from that handle.
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Database(db, uri);
}

Result<Database> Database::open(std::string_view path, OpenMode mode) { return open_uri(file_uri(path), mode); }

Database::Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)), uri_(std::move(o.uri_)) {}
Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    // The old connection is closed before the new one is taken over; the self-assignment check
    // keeps this from closing the handle being moved.
    sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    uri_ = std::move(o.uri_);
  }
  return *this;
}
// With sqlite3_close_v2 a connection that still has unfinalized statements lingers until the last
// one is finalized, so a Statement destroyed later still finalizes properly.
Database::~Database() { sqlite3_close_v2(db_); }

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no terminating zero. One statement is compiled; the null
  // last argument means text after it is not reported. Scripts of several statements go through
  // exec().
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite_error("sqlite: prepare", db_, rc));
  }
  return Statement(db_, stmt);
}

// Runs the statements in order and stops at the first failure. Those before it keep their effect
// unless the script opened a transaction.
Result<void> Database::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = "sqlite: exec: ";
    text += message != nullptr ? message : sqlite3_errstr(rc);
    // SQLite allocated the message, so SQLite's own free must release it, after the copy into
    // `text`.
    sqlite3_free(message);
    return fail(std::move(text), ErrorKind::kIo);
  }
  return {};
}

Statement::Statement(Statement&& o) noexcept : db_(o.db_), stmt_(std::exchange(o.stmt_, nullptr)) {}
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(stmt_);
    db_ = o.db_;
    stmt_ = std::exchange(o.stmt_, nullptr);
  }
  return *this;
}
Statement::~Statement() { sqlite3_finalize(stmt_); }

Error Statement::error(std::string_view what) const { return sqlite_error(what, db_, SQLITE_ERROR); }

Result<void> Statement::bind(int index, std::string_view text) {
  // Indexes start at 1. SQLITE_TRANSIENT makes SQLite copy the bytes at once, so the caller's
  // buffer may go away before step().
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

// True means a row is ready for the column methods, false that the statement has finished.
// Statements without rows, such as a plain INSERT, give false on success.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite_error("sqlite: step", db_, rc));
}

// Makes the statement ready to run again and keeps its bound values. sqlite3_reset repeats the
// error of a failed last step(), so a failure here may be that earlier one.
Result<void> Statement::reset() {
  const int rc = sqlite3_reset(stmt_);
  if (rc != SQLITE_OK) return fail(sqlite_error("sqlite: reset", db_, rc));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }
bool Statement::column_is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }
double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const { return std::string(column_text_view(column)); }

// The view points into SQLite's memory and ends with the next step(), reset() or finalize, or with
// a type conversion of the same column; column_text() copies instead. The text is fetched before
// its size, since fetching may convert the value and change the byte count.
std::string_view Statement::column_text_view(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? std::string_view() : std::string_view(p, static_cast<std::size_t>(n));
}

Bytes Statement::column_blob(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
  // empty; column_is_null() tells them apart.
  return p == nullptr ? Bytes() : Bytes(p, p + n);
}

ByteView Statement::column_blob_view(int column) const {
  const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
  const int n = sqlite3_column_bytes(stmt_, column);
  return p == nullptr ? ByteView() : ByteView(p, static_cast<std::size_t>(n));
}

}  // namespace tobrin::sqlite
