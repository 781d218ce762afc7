// Typed reads of one result row, column after column. A value that does not
// fit the wanted type (NULL where a text or a number is wanted, text that is
// not a number) marks the row unreadable: the readers skip such rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "sqlite/sqlite.h"

namespace tobrin::unback::common {

class RowScan {
 public:
  explicit RowScan(const sqlite::Statement& row) : row_(row) {}

  // Text and blobs as stored; numbers in their SQLite text form.
  std::string text();
  // The same without a copy, valid until the statement moves on.
  std::string_view text_view();
  // Integers; reals without a fraction; decimal texts.
  std::int64_t integer();
  // Integers and reals; decimal texts.
  double real();
  // Blobs and texts as bytes; NULL reads as no bytes. Never unreadable.
  Bytes bytes();
  // The same in place, valid while the row is.
  ByteView bytes_view();

  // False once any read of this row did not fit.
  bool ok() const { return ok_; }

 private:
  int next() { return column_++; }
  const sqlite::Statement& row_;
  int column_ = 0;
  bool ok_ = true;
};

}  // namespace tobrin::unback::common
