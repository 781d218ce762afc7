/*
 * Converts the scalars of a property list between text and values: integers, reals and dates, with
 * helpers that check characters and quote input for messages. For each of the three kinds, parsing
 * has an XML and a text entry point that differ in what they accept and share the code beneath.
 * The shape of the text is checked as well as its value, so partial matches are refused, and bad
 * or oversized input is reported as a malformed error quoting the text. Nothing is kept between
 * calls.
 */
#include "base/strings.h"
#include "plist/text_scalars.h"

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>

namespace tobrin::plist::detail {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

Error invalid(std::string_view what, std::string_view text) {
  return Error("invalid " + std::string(what) + " " + quoted_for_message(text), ErrorKind::kMalformed);
}

// Exponent of the leading digit, roughly, to tell overflow from underflow
// when from_chars reports a value out of range; `per_digit` is 4 for
// hexadecimal mantissas with their binary exponent.
long magnitude(std::string_view mant, long exponent, long per_digit) {
  // For 1e999 the mantissa "1" counts one place, and 1 + 999 is above zero: overflow. For 1e-999
  // the result is -998: underflow. Below one, zeros after the point count down, so 0.001 gives -2.
  // The caller uses only the sign, which is why a rough figure will do.
  std::size_t point = mant.find('.');
  std::string_view ip = mant.substr(0, point);
  std::string_view fp = point == std::string_view::npos ? std::string_view{} : mant.substr(point + 1);
  std::size_t i = ip.find_first_not_of('0');
  long mag;
  if (i != std::string_view::npos) {
    mag = static_cast<long>(ip.size() - i) * per_digit;
  } else {
    std::size_t j = fp.find_first_not_of('0');
    mag = j == std::string_view::npos ? -1000000 : -static_cast<long>(j) * per_digit;
  }
  return mag + exponent;
}

long clamp_exponent(std::string_view digits, bool negative) {
  // Stops once the value passes 100000000, which keeps it within a 32-bit long however many digits
  // follow. The digits have already been checked by scan_float().
  long v = 0;
  for (char c : digits) {
    v = v * 10 + (c - '0');
    if (v > 100000000) break;
  }
  return negative ? -v : v;
}

// Checks [digits][.digits][e[+-]digits] with at least one mantissa digit.
// Returns the mantissa end, or npos.
bool scan_float(std::string_view s, bool hex, std::size_t& mant_end, std::size_t& exp_pos) {
  std::size_t i = 0;
  int digits = 0;
  // In hexadecimal "e" is a digit, which is why the exponent there starts with "p".
  auto digit = [&](char c) { return hex ? is_hex_digit(c) : is_digit(c); };
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  mant_end = i;
  exp_pos = std::string_view::npos;
  char e = hex ? 'p' : 'e';
  if (i < s.size() && ascii_lower(s[i]) == e) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
    exp_pos = mant_end + 1;
  } else if (hex) {
    return false;  // the binary exponent is mandatory
  }
  return i == s.size();
}

// Parses an unsigned real without sign; `hex` takes the text after "0x".
Result<double> parse_unsigned_real(std::string_view s, bool hex, std::string_view whole) {
  std::size_t mant_end = 0, exp_pos = 0;
  // The shape is checked first because from_chars would also take words such as "inf" and stop
  // quietly at trailing text.
  if (!scan_float(s, hex, mant_end, exp_pos)) return fail(invalid("real", whole));
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v,
                           hex ? std::chars_format::hex : std::chars_format::general);
  // from_chars reports overflow and underflow alike and leaves v alone, so the text itself has to
  // tell them apart. Too large is an error; too small becomes zero.
  if (r.ec == std::errc::result_out_of_range) {
    long exponent = 0;
    if (exp_pos != std::string_view::npos) {
      std::string_view e = s.substr(exp_pos);
      bool neg = !e.empty() && e[0] == '-';
      if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
      exponent = clamp_exponent(e, neg);
    }
    if (magnitude(s.substr(0, mant_end), exponent, hex ? 4 : 1) > 0) {
      return fail(Error("real out of range " + quoted_for_message(whole), ErrorKind::kMalformed));
    }
    return 0.0;
  }
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return fail(invalid("real", whole));
  return v;
}

// Removes digit-separating underscores: each must stand between two digits,
// or between the "0x" prefix and a digit.
bool strip_underscores(std::string_view s, bool hex, std::size_t prefix_end, std::string& out) {
  // 1_000 becomes 1000 and 0x_ff becomes 0xff, while _1, 1__0 and 1_e5 are refused. After the
  // exponent letter only decimal digits count as neighbours, also in hexadecimal. Other characters
  // are copied unchecked, as scan_float() judges them afterwards.
  out.clear();
  auto digit = [&](char c, bool in_mantissa) {
    return (hex && in_mantissa) ? is_hex_digit(c) : is_digit(c);
  };
  bool mantissa = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (hex && (c == 'p' || c == 'P')) mantissa = false;
    if (!hex && (c == 'e' || c == 'E')) mantissa = false;
    if (c != '_') {
      out += c;
      continue;
    }
    bool after_prefix = hex && i == prefix_end;
    bool prev_ok = i > 0 && (after_prefix || digit(s[i - 1], mantissa));
    bool next_ok = i + 1 < s.size() && digit(s[i + 1], mantissa);
    if (!prev_ok || !next_ok) return false;
  }
  return true;
}

using Nanos = std::chrono::nanoseconds;
using Seconds = std::chrono::seconds;

// Largest whole-second distance from 1970 that fits the nanosecond clock.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000000000 - 1;

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t nanos = 0;
};

// Takes exactly n digits; on failure neither i nor out changes.
bool take_digits(std::string_view s, std::size_t& i, int n, int& out) {
  if (i + n > s.size()) return false;
  int v = 0;
  for (int k = 0; k < n; ++k) {
    char c = s[i + k];
    if (!is_digit(c)) return false;
    v = v * 10 + (c - '0');
  }
  i += n;
  out = v;
  return true;
}

bool take_char(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

// "YYYY-MM-DD<sep>HH:MM:SS[.fraction]"; leaves i after the seconds field.
bool take_civil(std::string_view s, std::size_t& i, char sep, Civil& c) {
  if (!take_digits(s, i, 4, c.year) || !take_char(s, i, '-') || !take_digits(s, i, 2, c.month) ||
      !take_char(s, i, '-') || !take_digits(s, i, 2, c.day) || !take_char(s, i, sep) ||
      !take_digits(s, i, 2, c.hour) || !take_char(s, i, ':') || !take_digits(s, i, 2, c.minute) ||
      !take_char(s, i, ':') || !take_digits(s, i, 2, c.second)) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    std::size_t start = ++i;
    // The first digit is worth 100000000 ns, so .5 gives 500000000. After nine digits the scale is
    // 0, and further digits are accepted without effect.
    std::int64_t scale = 100000000;
    while (i < s.size() && is_digit(s[i])) {
      c.nanos += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return false;
  }
  return true;
}

Result<Date> civil_to_date(const Civil& c, std::int32_t offset, std::string_view text) {
  using namespace std::chrono;
  year_month_day ymd{year{c.year}, month{static_cast<unsigned>(c.month)},
                     day{static_cast<unsigned>(c.day)}};
  // ok() refuses dates such as 30 February; a leap second written as 60 is refused too.
  if (!ymd.ok() || c.hour > 23 || c.minute > 59 || c.second > 59) return fail(invalid("date", text));
  // Local time minus offset is UTC: 01:00 at +0100 is 3600 - 3600 = 0 seconds into the day. The
  // result carries a zone offset of 0, so the zone written in the text is not kept.
  std::int64_t secs = static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * 86400 +
                      c.hour * 3600 + c.minute * 60 + c.second - offset;
  // kMaxSeconds is 9223372035, one below the whole seconds an int64 of nanoseconds can hold, which
  // leaves room to add the fraction without overflow.
  if (secs > kMaxSeconds || secs < -kMaxSeconds) {
    return fail(Error("date out of range " + quoted_for_message(text), ErrorKind::kMalformed));
  }
  Date d;
  d.instant = sys_time<Nanos>{Nanos{secs * 1000000000 + c.nanos}};
  d.zone_offset_seconds = 0;
  return d;
}

void append_2(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::string format_civil(const Date& d, char sep) {
  using namespace std::chrono;
  // Rounding down, not toward zero, matters before 1970: half a second before the epoch must print
  // as 23:59:59 of the previous day. The fraction is dropped and the zone offset is not looked at,
  // so the output is UTC.
  auto secs = floor<Seconds>(d.instant);
  auto dayp = floor<days>(secs);
  year_month_day ymd{dayp};
  hh_mm_ss<Seconds> hms{secs - dayp};
  std::string out;
  int y = static_cast<int>(ymd.year());
  if (y < 0) {
    out += '-';
    y = -y;
  }
  append_2(out, static_cast<unsigned>(y / 100));
  append_2(out, static_cast<unsigned>(y % 100));
  out += '-';
  append_2(out, static_cast<unsigned>(ymd.month()));
  out += '-';
  append_2(out, static_cast<unsigned>(ymd.day()));
  out += sep;
  append_2(out, static_cast<unsigned>(hms.hours().count()));
  out += ':';
  append_2(out, static_cast<unsigned>(hms.minutes().count()));
  out += ':';
  append_2(out, static_cast<unsigned>(hms.seconds().count()));
  return out;
}

// Strips a leading sign; true when it was a minus.
bool take_sign(std::string_view& s) {
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return false;
  const bool negative = s[0] == '-';
  s.remove_prefix(1);
  return negative;
}

bool is_infinity_word(std::string_view s) { return iequals(s, "inf") || iequals(s, "infinity"); }

constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

// Returns the offset of the first byte that does not begin a well-formed sequence, or npos. ASCII
// skips the decoder; a width of 0 from it must end the loop, as i would no longer advance.
std::size_t find_invalid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t w = decode_utf8(p + i, s.size() - i, cp);
    if (w == 0) return i;
    i += static_cast<std::size_t>(w);
  }
  return std::string_view::npos;
}

// Surrogates, U+FFFE and U+FFFF are refused in both versions. With v11 the control characters from
// 1 to 1F are allowed, but never NUL; without it only tab, line feed and carriage return are.
bool in_xml_charset(char32_t c, bool v11) {
  if (c >= 0x20 && c <= 0xD7FF) return true;
  if (c >= 0xE000 && c <= 0xFFFD) return true;
  if (c >= 0x10000 && c <= 0x10FFFF) return true;
  if (v11) return c >= 1 && c < 0x20;
  return c == 0x9 || c == 0xA || c == 0xD;
}

std::string code_point_text(char32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s = "U+";
  int digits = c > 0xFFFF ? (c > 0xFFFFF ? 6 : 5) : 4;
  for (int i = digits - 1; i >= 0; --i) s += kHex[(c >> (4 * i)) & 15];
  return s;
}

// The limit counts bytes of the input, not of the output, where an escaped byte takes four. A cut
// through a UTF-8 character does no harm, because bytes outside printable ASCII are escaped
// singly: c3 a9 prints as \xc3\xa9.
std::string quoted_for_message(std::string_view s, std::size_t limit) {
  std::string out = "\"";
  for (unsigned char c : s.substr(0, limit)) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  if (s.size() > limit) out += "...";
  out += '"';
  return out;
}

// The shortest scientific form supplies the decimal exponent that picks the layout. Exponents from
// -4 to 5 print plainly, as 0.0001 and 100000; 1e-05 and 1e+06 stay scientific. That range also
// keeps the fixed form short enough for the buffer.
std::string format_real_shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::size_t e = sci.find('e');
  int exponent = 0;
  // Skips the plus sign, which from_chars does not accept.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  if (exponent < -4 || exponent >= 6) return std::string(sci);
  r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// 17 significant digits identify any finite double exactly, at the price of forms like
// 0.10000000000000001 for 0.1.
std::string format_real_17(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

Result<double> parse_xml_real(std::string_view text) {
  std::string_view s = text;
  const bool negative = take_sign(s);
  if (is_infinity_word(s)) return negative ? -kInfinity : kInfinity;
  if (iequals(s, "nan")) {
    // A shorter s means a sign was removed: "+nan" and "-nan" are refused here but accepted by
    // parse_text_real().
    if (s.size() != text.size()) return fail(invalid("real", text));
    return std::numeric_limits<double>::quiet_NaN();
  }
  bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  std::string cleaned;
  if (!strip_underscores(s, hex, 2, cleaned)) return fail(invalid("real", text));
  std::string_view body = cleaned;
  // The hexadecimal format of from_chars expects no 0x. For -0x1.8p1 the body is 1.8p1, which is
  // 3, and the sign removed above makes it -3.
  if (hex) body.remove_prefix(2);
  double v = TRY(parse_unsigned_real(body, hex, text));
  return negative ? -v : v;
}

Result<double> parse_text_real(std::string_view text) {
  std::string_view s = text;
  const bool negative = take_sign(s);
  if (is_infinity_word(s)) return negative ? -kInfinity : kInfinity;
  if (iequals(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  double v = TRY(parse_unsigned_real(s, false, text));
  return negative ? -v : v;
}

namespace {
Result<std::uint64_t> parse_magnitude(std::string_view digits, int base, std::string_view whole) {
  if (digits.empty()) return fail(invalid("integer", whole));
  // Checking the digits first makes an overlong number with trailing junk invalid rather than out
  // of range.
  for (char c : digits) {
    if (!(base == 16 ? is_hex_digit(c) : is_digit(c))) return fail(invalid("integer", whole));
  }
  std::uint64_t v = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (r.ec == std::errc::result_out_of_range) {
    return fail(Error("integer out of range " + quoted_for_message(whole), ErrorKind::kMalformed));
  }
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return fail(invalid("integer", whole));
  return v;
}

Result<Integer> parse_integer(std::string_view text, bool allow_hex) {
  std::string_view s = text;
  // Only a minus is taken, so +5 fails at the digit check. "0x" alone fails as well, since no
  // digits remain.
  bool negative = !s.empty() && s[0] == '-';
  if (negative) s.remove_prefix(1);
  int base = 10;
  if (allow_hex && s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  std::uint64_t mag = TRY(parse_magnitude(s, base, text));
  if (!negative) return Integer::from_unsigned(mag);
  constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
  if (mag > kMinMagnitude) return fail(Error("integer out of range " + quoted_for_message(text), ErrorKind::kMalformed));
  // The negative value is stored as its two's complement bits: 5 becomes FFFFFFFFFFFFFFFB. A
  // magnitude of 2^63, the largest let through, maps to itself and is the signed minimum.
  return Integer{true, ~mag + 1};
}
}  // namespace

Result<Integer> parse_xml_integer(std::string_view text) { return parse_integer(text, true); }
Result<Integer> parse_text_integer(std::string_view text) { return parse_integer(text, false); }

std::string format_xml_date(const Date& d) { return format_civil(d, 'T') + "Z"; }

std::string format_text_date(const Date& d) { return format_civil(d, ' ') + " +0000"; }

Result<Date> parse_xml_date(std::string_view text) {
  Civil c;
  std::size_t i = 0;
  if (!take_civil(text, i, 'T', c) || !take_char(text, i, 'Z') || i != text.size()) {
    return fail(invalid("date", text));
  }
  return civil_to_date(c, 0, text);
}

Result<Date> parse_text_date(std::string_view text) {
  Civil c;
  std::size_t i = 0;
  int hh = 0, mm = 0;
  bool ok = take_civil(text, i, ' ', c) && take_char(text, i, ' ') && i < text.size() &&
            (text[i] == '+' || text[i] == '-');
  bool negative = ok && text[i] == '-';
  if (ok) ++i;
  ok = ok && take_digits(text, i, 2, hh) && take_digits(text, i, 2, mm) && i == text.size() && hh < 24 &&
       mm < 60;
  if (!ok) return fail(invalid("date", text));
  // For -0530 this is -(5 * 3600 + 30 * 60) = -19800, which civil_to_date() then subtracts.
  std::int32_t offset = (hh * 3600 + mm * 60) * (negative ? -1 : 1);
  return civil_to_date(c, offset, text);
}

}  // namespace tobrin::plist::detail
