// The one wrapper over libsqlite3: a database is one connection, opened from
// a "file:" URI in which "%", "?" and "#" of the path are escaped, read-only
// unless the caller asks to write. A Database and its statements belong to
// one thread at a time; a statement must not outlive its database.
// Errors are SQLite's own text, prefixed with what was being done.
//
// A file that came from a device or from another person is opened
// Trust::kUntrusted: nothing in its schema runs with trust (defensive mode,
// no trusted schema), a statement that names a view or a virtual table fails
// when it is prepared ("access to view ... prohibited", "no such module"),
// and a statement that runs past kStepLimit virtual-machine steps since it
// started (or was last reset) stops with an error ("... step limit ...").
// Any connection's statements stop once the context given to watch() ends,
// with that context's error ("operation cancelled", "deadline exceeded").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tobrin::sqlite {

enum class OpenMode {
  kReadOnly,   // never writes, never creates: a missing file fails the open
  kReadWrite,  // writes an existing file
  kCreate,     // writes, creating the file when missing
};

enum class Trust {
  kOwn,        // a file this program keeps
  kUntrusted,  // a file from a device or another person (see above)
};

// Generous: a reader's query over tens of millions of rows stays far below it,
// a runaway one ends within a minute or two.
inline constexpr std::uint64_t kStepLimit = 10'000'000'000;

namespace detail {
struct Watch;
}

// A table or column name as an SQL identifier: in double quotes, inner ones doubled.
std::string quote_identifier(std::string_view name);

// "file:" + the path with "%", "?" and "#" percent-escaped; an absolute path
// gets an empty authority ("file:///..."). No query part.
std::string file_uri(std::string_view path);

// The 16 bytes every database file begins with.
inline constexpr std::string_view kFileHeader{"SQLite format 3\0", 16};
// Whether the open file `fd` begins with kFileHeader: a plain read of its
// first bytes, without opening it as a database (no journal, no lock).
// False for a file that is shorter, unreadable, of another kind or a folder.
bool has_file_header(int fd);

class Statement {
 public:
  Statement(Statement&&) noexcept;
  Statement& operator=(Statement&&) noexcept;
  ~Statement();

  // Parameters count from 1.
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind_real(int index, double value);
  // True while a row is ready; false when done.
  Result<bool> step();
  Result<void> reset();

  int column_count() const;
  enum class Type { kInteger, kReal, kText, kBlob, kNull };
  Type column_type(int column) const;
  std::string column_name(int column) const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  // The text without a copy: valid until the next step, reset or read of the column as another type.
  std::string_view column_text_view(int column) const;
  Bytes column_blob(int column) const;
  // The bytes in place: valid until the next step, reset or read of the column as text.
  ByteView column_blob_view(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt, detail::Watch* watch) : db_(db), stmt_(stmt), watch_(watch) {}
  Error error(std::string_view what) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  detail::Watch* watch_ = nullptr;
  std::uint64_t ticks_ = 0;  // progress calls of this run, carried between steps
};

class Database {
 public:
  // Opens the file named by a "file:" URI (see file_uri); options in the
  // URI's query part (such as "mode=ro") apply.
  static Result<Database> open_uri(const std::string& uri, OpenMode mode = OpenMode::kReadOnly,
                                   Trust trust = Trust::kOwn);
  // Opens a path (escaped through file_uri).
  static Result<Database> open(std::string_view path, OpenMode mode = OpenMode::kReadOnly, Trust trust = Trust::kOwn);

  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  ~Database();

  Result<Statement> prepare(std::string_view sql);
  // Runs statements that return no rows.
  Result<void> exec(const std::string& sql);
  // The URI the connection was opened with.
  const std::string& uri() const { return uri_; }

  // From now on a statement of this connection stops once `ctx` ends.
  void watch(Context ctx);
  // Replaces kStepLimit for this connection (0: none), so tests need not run it out.
  void set_step_limit_ForTesting(std::uint64_t steps);

 private:
  Database(sqlite3* db, std::string uri, std::unique_ptr<detail::Watch> watch);
  sqlite3* db_ = nullptr;
  std::string uri_;
  // On the heap: SQLite's progress handler holds its address across moves.
  std::unique_ptr<detail::Watch> watch_;
};

}  // namespace tobrin::sqlite
