/*
 * Appends JSON text to a string the caller owns: the value writer recurses through arrays and
 * objects and hands strings, integers and floats to their own writers. Writing a string and
 * measuring it both run through the same walk, which splits the text into unchanged runs and bytes
 * that need an escape, so the two agree on what is escaped. The only shared data is a constant
 * table. An error in a nested value is passed up through each level, and the text appended so far
 * stays in the string.
 */
#include "services/monitor/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tobrin::services::monitor {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Which ASCII bytes need an escape: control characters, quote, backslash and
// the three HTML-significant ones.
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

// Filled at compile time, with one entry for each ASCII byte. The index must be below 0x80, which
// walk_string() checks before each lookup.
struct EscapeTable {
  bool escape[128] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 128; ++c) escape[c] = needs_escape(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscape;

// The length of the valid UTF-8 sequence at `p` (2-4), or 0 when it is not
// one: overlong forms, surrogates and code points above U+10FFFF are invalid.
std::size_t utf8_sequence(const unsigned char* p, std::size_t left, std::uint32_t& cp) {
  unsigned char c = p[0];
  // The bounds test comes first, so a sequence cut off by the end of the text is invalid instead
  // of being read past the end.
  auto cont = [&](std::size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
  // The range starts at C2 because C0 and C1 could only begin overlong forms. They and stray
  // continuation bytes fall through to the final return of 0.
  if (c >= 0xC2 && c <= 0xDF) {
    if (!cont(1)) return 0;
    cp = (c & 0x1Fu) << 6 | (p[1] & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;  // surrogate
    cp = (c & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
    cp = (c & 0x07u) << 18 | (p[1] & 0x3Fu) << 12 | (p[2] & 0x3Fu) << 6 | (p[3] & 0x3Fu);
    return 4;
  }
  return 0;
}

// The escape of an ASCII byte that needs one.
void append_ascii_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      const char u[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(u, 6);
    }
  }
}

// Must match append_ascii_escape() case by case: a short escape added there needs its 2 here, or
// the counted size no longer equals the written length.
std::size_t ascii_escape_size(unsigned char c) {
  switch (c) {
    case '"': case '\\': case '\b': case '\f': case '\n': case '\r': case '\t': return 2;
    default: return 6;
  }
}

// Walks `s`, calling plain(begin, end) for runs that go out unchanged and
// special(kind, byte) for everything else.
template <class Plain, class Special>
void walk_string(std::string_view s, Plain&& plain, Special&& special) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size();
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) {
      if (!kEscape.escape[c]) {
        ++i;
        continue;
      }
      plain(run, i);
      special(0, c);
      run = ++i;
      continue;
    }
    std::uint32_t cp = 0;
    std::size_t len = utf8_sequence(p + i, n - i, cp);
    if (len == 0) {
      plain(run, i);
      special(1, c);  // one invalid byte: one replacement character
      // Only one byte is stepped over, so the next is judged afresh: e4 b8 41 gives two
      // replacements and then A.
      run = ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      plain(run, i);
      special(cp == 0x2028 ? 2 : 3, c);
      run = i += len;
      continue;
    }
    i += len;
  }
  plain(run, n);
}

void append_integer(std::string& out, auto v) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion always fits and
  // ec needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
  out.push_back('"');
  walk_string(
      s, [&](std::size_t b, std::size_t e) { out.append(s.data() + b, e - b); },
      [&](int kind, unsigned char c) {
        switch (kind) {
          case 0: append_ascii_escape(out, c); break;
          case 1: out += "\\ufffd"; break;
          case 2: out += "\\u2028"; break;
          default: out += "\\u2029"; break;
        }
      });
  out.push_back('"');
}

std::size_t json_string_size(std::string_view s) {
  std::size_t size = 2;
  walk_string(
      s, [&](std::size_t b, std::size_t e) { size += e - b; },
      [&](int kind, unsigned char c) { size += kind == 0 ? ascii_escape_size(c) : 6; });
  return size;
}

void append_json_float(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  double a = std::fabs(v);
  // Zero is tested for separately, since it lies below 1e-6 but belongs in fixed notation, as 0 or
  // -0.
  bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(end - buf);
  // "1e-07" reads better as "1e-7"; the two-digit form stays for "+".
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
}

Result<void> append_json(std::string& out, const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null:
    case T::discarded:
      out += "null";
      return {};
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case T::number_integer:
      append_integer(out, v.get<std::int64_t>());
      return {};
    case T::number_unsigned:
      append_integer(out, v.get<std::uint64_t>());
      return {};
    case T::number_float:
      append_json_float(out, v.get<double>());
      return {};
    case T::string:
      append_json_string(out, v.get_ref<const std::string&>());
      return {};
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(',');
        first = false;
        TRY(append_json(out, e));
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      // The library's default object is an ordered map, so the keys already come in byte order and
      // need no sorting here.
      for (const auto& [k, e] : v.get_ref<const nlohmann::json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        append_json_string(out, k);
        out.push_back(':');
        TRY(append_json(out, e));
      }
      out.push_back('}');
      return {};
    }
    case T::binary:
      break;
  }
  return fail("json: a binary value has no JSON form", ErrorKind::kUnsupported);
}

Result<std::string> json_line(const nlohmann::json& v) {
  std::string out;
  TRY(append_json(out, v));
  out.push_back('\n');
  return out;
}

}  // namespace tobrin::services::monitor
