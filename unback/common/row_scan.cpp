#include "unback/common/row_scan.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

namespace tobrin::unback::common {

using ColumnType = sqlite::Statement::Type;

// The whole text as one number, or nullopt.
template <class T>
std::optional<T> parse_whole(const std::string& s) {
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

std::string RowScan::text() { return std::string(text_view()); }

std::string_view RowScan::text_view() {
  const int c = next();
  if (row_.column_type(c) == ColumnType::kNull) {
    ok_ = false;
    return {};
  }
  return row_.column_text_view(c);
}

std::int64_t RowScan::integer() {
  const int c = next();
  switch (row_.column_type(c)) {
    case ColumnType::kInteger: return row_.column_int64(c);
    case ColumnType::kReal: {
      const double d = row_.column_double(c);
      // 2^63 itself is out of range; every smaller whole double fits.
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return static_cast<std::int64_t>(d);
      break;
    }
    case ColumnType::kText:
      if (const auto v = parse_whole<std::int64_t>(row_.column_text(c))) return *v;
      break;
    default: break;
  }
  ok_ = false;
  return 0;
}

double RowScan::real() {
  const int c = next();
  switch (row_.column_type(c)) {
    case ColumnType::kInteger:
    case ColumnType::kReal: return row_.column_double(c);
    case ColumnType::kText:
      if (const auto v = parse_whole<double>(row_.column_text(c))) return *v;
      break;
    default: break;
  }
  ok_ = false;
  return 0;
}

Bytes RowScan::bytes() { return row_.column_blob(next()); }

ByteView RowScan::bytes_view() { return row_.column_blob_view(next()); }

}  // namespace tobrin::unback::common
