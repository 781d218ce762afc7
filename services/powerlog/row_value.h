// One power-log row value as SQLite gives it, and the two readings every
// analysis uses: its text and its number.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

#include "sqlite/sqlite.h"

namespace tobrin::services::powerlog {

struct BlobValue {
  std::string bytes;
  bool operator==(const BlobValue&) const = default;
};
// Booleans are the flags the analyses add to rows; SQLite gives none.
using RowValue = std::variant<std::monostate, std::int64_t, double, std::string, BlobValue, bool>;
// Transparent order: columns are looked up by name views without a copy.
using Row = std::map<std::string, RowValue, std::less<>>;

// Nothing: "", bytes and text as they are, integers in decimal, doubles with
// the fewest digits that read back, in exponent form when the decimal
// exponent is below -4 or 6 and above (57, 1.7000000005e+09, 1e-05), booleans as true or false.
std::string value_as_text(const RowValue& v);
// The same text added to the end of `out`.
void append_value_text(std::string& out, const RowValue& v);
// Integers and doubles converted; text and bytes trimmed and parsed (0 when
// not a number, +-inf when out of range); nothing and booleans give 0.
double value_as_number(const RowValue& v);
// The shortest round-trip form of a double under the rule above.
std::string format_double(double d);
void append_double_text(std::string& out, double d);
// The number of a text or of bytes, as value_as_number reads them.
double text_as_number(std::string_view s);

// The column of the statement's current row.
RowValue column_value(const sqlite::Statement& st, int column);

}  // namespace tobrin::services::powerlog
