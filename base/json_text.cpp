/*
 * Produces JSON text in two separate forms. JsonWriter fills one oversized string of which only
 * the first used_ bytes count: simple values are written straight into it, while strings that need
 * escapes and whole trees go through the nlohmann serializer, so that the bytes match a tree's
 * dump; finish() trims the string and hands it over as a JsonText. The append_json functions
 * instead recurse over an nlohmann::json, escape more characters and format floats themselves.
 * Their string encoder and its size counter share one walker, so both see the same runs and
 * escapes.
 */
#include "base/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "base/utf8.h"

namespace tobrin {

namespace {

using Tree = nlohmann::ordered_json;

// The library's own serializer, appending to `out`: the one definition of the bytes.
void dump_into(std::string& out, const Tree& value) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD where the default strict handler would
  // throw.
  nlohmann::detail::serializer<Tree> s(nlohmann::detail::output_adapter<char>(out), ' ', Tree::error_handler_t::replace);
  // The two flags turn off pretty printing and ASCII-only output, so valid non-ASCII text goes out
  // as raw UTF-8.
  s.dump(value, false, false, 0);
}

}  // namespace

JsonKey::JsonKey(std::string_view name) {
  if (json_plain(name)) {
    // The 3 covers two quotes and the colon.
    text_.reserve(name.size() + 3);
    text_ += '"';
    text_ += name;
    text_ += '"';
  } else {
    dump_into(text_, Tree(std::string(name)));
  }
  text_ += ':';
}

// text_ is initialised empty on purpose: its default is "null", and dump_into() appends, so the
// value 5 would otherwise come out as "null5".
JsonText::JsonText(const nlohmann::ordered_json& value) : text_() { dump_into(text_, value); }

nlohmann::ordered_json JsonText::parse() const { return Tree::parse(text_); }

void JsonWriter::misuse(const char* what) { throw std::logic_error(std::string("json writer: ") + what); }

void JsonWriter::grow(std::size_t n) {
  // The bytes past used_ are never read: sized without being filled.
  const auto spare = [](char*, std::size_t size) { return size; };
  // At least doubling keeps the cost of many small appends linear overall. On a new writer,
  // room(24) asks for max(24, 256) = 256 bytes.
  out_.resize_and_overwrite(std::max(used_ + n, 2 * out_.size() + 256), spare);
  // The string may have been given more capacity than asked for. Taking it into size() lets room()
  // use it without another call here.
  out_.resize_and_overwrite(out_.capacity(), spare);
}

template <class Dump>
void JsonWriter::append_dump(bool comma, Dump&& dump) {
  // The serializer writes at the string's end, so the spare bytes must go first or they would land
  // in the middle of the text.
  out_.resize(used_);
  if (comma) out_ += ',';
  dump(out_);
  // Now size() equals used_ and no spare is left, so the next room() call grows the string again.
  used_ = out_.size();
}

void JsonWriter::escaped(bool comma, std::string_view s, char after) {
  append_dump(comma, [&](std::string& out) {
    dump_into(out, Tree(std::string(s)));
    // Zero means nothing follows, as for string values; key() passes ':'.
    if (after) out += after;
  });
}

void JsonWriter::number(double v) {
  // This comes before any write: it clears after_key_ and throws on a misplaced value while the
  // text is still untouched.
  const bool comma = value_comma();
  if (!std::isfinite(v)) return raw(comma, "null");
  // One byte for a comma and the 64 handed to to_chars().
  char* p = room(65);
  char* q = p;
  if (comma) *q++ = ',';
  used_ += static_cast<std::size_t>(nlohmann::detail::to_chars(q, q + 64, v) - p);
  need_comma_ = true;
}

void JsonWriter::tree(const nlohmann::ordered_json& v) {
  append_dump(value_comma(), [&](std::string& out) { dump_into(out, v); });
  need_comma_ = true;
}

JsonText JsonWriter::finish() {
  // An open container, a dangling key or an untouched writer is refused before any state changes,
  // so the writer keeps what it had.
  if (!open_.empty() || after_key_ || used_ == 0) misuse("finished before the value is complete");
  out_.resize(used_);
  JsonText done(JsonText::Written{}, std::move(out_));
  // A moved-from string has an unspecified value, so it is cleared to agree with used_ = 0. open_
  // and after_key_ need no reset, since the check above has shown them empty and false.
  out_.clear();
  used_ = 0;
  need_comma_ = false;
  return done;
}

// --- the stored form ---

namespace {
constexpr char kHex[] = "0123456789abcdef";

// Which ASCII bytes need an escape: control characters, quote, backslash and
// the three HTML-significant ones.
constexpr bool needs_escape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

// Built at compile time and indexed by ASCII bytes only; walk_string() tests for c < 0x80 before
// looking here.
struct EscapeTable {
  bool escape[128] = {};
  constexpr EscapeTable() {
    for (int c = 0; c < 128; ++c) escape[c] = needs_escape(static_cast<unsigned char>(c));
  }
};
constexpr EscapeTable kEscape;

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
  // Bytes from run up to i are accepted but not yet passed on. For "a<b" the calls are plain(0,
  // 1), special(0, '<'), plain(2, 3). A range may be empty, as between two adjacent escapes. The
  // kinds are 0 for an ASCII escape, 1 for an invalid byte, 2 for U+2028 and 3 for U+2029.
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
    char32_t cp = 0;
    const std::size_t len = decode_utf8(p + i, n - i, cp);
    if (len == 0) {
      plain(run, i);
      special(1, c);  // one invalid byte: one replacement character
      // Stepping a single byte means the rest of a broken sequence is tried afresh, so the cut
      // sequence E4 B8 yields two replacements.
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
  // The longest results, the int64 minimum and the uint64 maximum, take 20 characters each.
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
  // Starts at two for the quotes.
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
  // Zero is kept out of the exponent form so that it prints as "0" or "-0". The limits also bound
  // the fixed form to 21 digits before the point, well within buf.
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
        // Recursion goes as deep as the value is nested. On failure, out keeps the text appended
        // so far, so the caller has to discard it.
        TRY(append_json(out, e));
      }
      out.push_back(']');
      return {};
    }
    case T::object: {
      out.push_back('{');
      bool first = true;
      // object_t is a std::map here, which gives the byte order of the keys as they are before
      // escaping.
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
  // Line feeds inside strings are escaped, so this is the only one in the result.
  out.push_back('\n');
  return out;
}

}  // namespace tobrin
