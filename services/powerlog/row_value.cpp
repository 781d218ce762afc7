/*
 * Reads SQLite cells into typed row values and converts those values to text and numbers.
 * column_value follows the type SQLite reports for each cell, and the later conversions choose by
 * the type held. The append functions add to the caller's string, while format_double and
 * value_as_text wrap them to return a new one. Text that is not wholly a number counts as 0.
 */
#include "services/powerlog/row_value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "base/strings.h"

namespace tobrin::services::powerlog {

void append_double_text(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
    return;
  }
  if (std::isinf(d)) {
    out += d > 0 ? "+Inf" : "-Inf";
    return;
  }
  char buf[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same double.
  auto sci = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(sci.ptr - buf));
  const std::size_t e_at = s.find('e');
  int exponent = 0;
  std::string_view e = s.substr(e_at + 1);
  // from_chars does not accept a leading plus sign, and to_chars writes one for exponents of zero
  // and above.
  if (!e.empty() && e[0] == '+') e.remove_prefix(1);
  std::from_chars(e.data(), e.data() + e.size(), exponent);
  // 123456 has exponent 5 and is written plainly; 1234567 has exponent 6 and stays 1.234567e+06.
  // At the small end 0.0001 is plain and 0.00001 becomes 1e-05.
  if (exponent < -4 || exponent >= 6) {
    out += s;
    return;
  }
  // The same shortest digits, placed around the point (a second conversion would cost as much again).
  std::string_view mantissa = s.substr(0, e_at);
  if (mantissa[0] == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  char digits[32];
  std::size_t n = 0;
  for (char c : mantissa) {
    if (c != '.') digits[n++] = c;
  }
  if (exponent < 0) {
    out += "0.";
    // 0.00123 arrives as 1.23e-03: exponent -3 gives two zeros after the point, then the digits
    // 123.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, n);
    return;
  }
  // The count of digits before the point. 1200 is 1.2e+03, so whole is 4 and "12" gets two zeros;
  // 12.5 is 1.25e+01, so whole is 2 and the point follows "12".
  const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
  if (n <= whole) {
    out.append(digits, n);
    out.append(whole - n, '0');
    return;
  }
  out.append(digits, whole);
  out += '.';
  out.append(digits + whole, n - whole);
}

std::string format_double(double d) {
  std::string out;
  append_double_text(out, d);
  return out;
}

// A null matches no branch and adds nothing.
void append_value_text(std::string& out, const RowValue& v) {
  if (auto i = std::get_if<std::int64_t>(&v)) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, *i);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
  } else if (auto d = std::get_if<double>(&v)) {
    append_double_text(out, *d);
  } else if (auto s = std::get_if<std::string>(&v)) {
    out += *s;
  } else if (auto b = std::get_if<BlobValue>(&v)) {
    out += b->bytes;
  } else if (auto f = std::get_if<bool>(&v)) {
    out += *f ? "true" : "false";
  }
}

std::string value_as_text(const RowValue& v) {
  std::string out;
  append_value_text(out, v);
  return out;
}

double text_as_number(std::string_view s) {
  s = trim(s);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  double out = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // The whole text must be used up, so "12abc" gives 0 and not 12.
  if (r.ptr != s.data() + s.size()) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // Too small rounds to zero, too large to infinity.
    auto e = s.find_first_of("eE");
    if (e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-') return 0;
    return s[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (r.ec != std::errc()) return 0;
  return out;
}

double value_as_number(const RowValue& v) {
  // Integers beyond 2^53 in size may be rounded, as a double cannot hold them all exactly.
  if (auto i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (auto d = std::get_if<double>(&v)) return *d;
  if (auto s = std::get_if<std::string>(&v)) return text_as_number(*s);
  if (auto b = std::get_if<BlobValue>(&v)) return text_as_number(b->bytes);
  return 0;
}

RowValue column_value(const sqlite::Statement& st, int column) {
  switch (st.column_type(column)) {
    case sqlite::Statement::Type::kInteger: return st.column_int64(column);
    case sqlite::Statement::Type::kReal: return st.column_double(column);
    case sqlite::Statement::Type::kText: return st.column_text(column);
    case sqlite::Statement::Type::kBlob: {
      auto bytes = st.column_blob(column);
      return BlobValue{std::string(bytes.begin(), bytes.end())};
    }
    case sqlite::Statement::Type::kNull: break;
  }
  return std::monostate{};
}

}  // namespace tobrin::services::powerlog
