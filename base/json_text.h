// JSON text written once and carried as text: a large answer goes out without
// being built as a tree first. The bytes are those of the compact dump of the
// same value as an nlohmann::ordered_json (members in the order written,
// doubles in its shortest form with ".0" on whole numbers, NaN and infinities
// as null, strings escaped with invalid UTF-8 replaced by U+FFFD).
//
// A JsonText is always one complete JSON value: it comes only from a dump of
// a tree or from a JsonWriter, which refuses a malformed sequence of calls.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace tobrin {

class JsonText {
 public:
  JsonText() = default;  // null
  // The compact dump of `value`.
  JsonText(const nlohmann::ordered_json& value);  // NOLINT: a tree stands wherever its text does
  const std::string& str() const { return text_; }
  std::string release() && { return std::move(text_); }
  // The text read back as a tree.
  nlohmann::ordered_json parse() const;

 private:
  friend class JsonWriter;
  struct Written {};
  JsonText(Written, std::string text) : text_(std::move(text)) {}
  std::string text_ = "null";
};

// A member name escaped once, for a key written many times.
class JsonKey {
 public:
  explicit JsonKey(std::string_view name);

 private:
  friend class JsonWriter;
  std::string text_;  // quoted, with its colon
};

// Whether a text goes out as it is: printable ASCII other than the quote and
// the backslash. Eight bytes are tested at a time.
inline bool json_plain(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  // A byte is flagged when its top bit is set or when it is below `n`.
  const auto below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHigh; };
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, s.data() + i, 8);
    if ((x & kHigh) | below(x, 0x20) | below(x ^ (kOnes * '"'), 1) | below(x ^ (kOnes * '\\'), 1)) return false;
  }
  for (; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

// Appends one JSON value. Each value call inside an object must follow key();
// a call out of order (a value without its key, a close that does not match,
// a second top-level value, finishing with something open) throws
// std::logic_error: a programming fault, never a data one.
class JsonWriter {
 public:
  void reserve(std::size_t bytes) {
    if (bytes > used_) (void)room(bytes - used_);
  }

  void begin_array() { begin('['); }
  void end_array() { end('[', ']'); }
  void begin_object() { begin('{'); }
  void end_object() { end('{', '}'); }
  void key(std::string_view name) {
    if (open_.empty() || open_.back() != '{' || after_key_) misuse("a key outside an object");
    quoted(need_comma_, name, ':');
    after_key_ = true;
  }
  void key(const JsonKey& name) {
    if (open_.empty() || open_.back() != '{' || after_key_) misuse("a key outside an object");
    raw(need_comma_, name.text_);
    after_key_ = true;
  }

  void null() { raw(value_comma(), "null"); }
  void boolean(bool v) { raw(value_comma(), v ? "true" : "false"); }
  void integer(std::int64_t v) {
    const bool comma = value_comma();
    char* p = room(24);
    char* q = p;
    if (comma) *q++ = ',';
    used_ += static_cast<std::size_t>(std::to_chars(q, p + 24, v).ptr - p);
    need_comma_ = true;
  }
  void number(double v);
  void string(std::string_view v) {
    quoted(value_comma(), v, 0);
    need_comma_ = true;
  }
  // A value written elsewhere, spliced in.
  void text(const JsonText& v) { raw(value_comma(), v.str()); }
  void tree(const nlohmann::ordered_json& v);

  // The value written; the writer is left empty.
  JsonText finish();

 private:
  [[noreturn]] static void misuse(const char* what);
  // Whether a value needs a comma before it; refuses a value out of place.
  bool value_comma() {
    if (after_key_) {
      after_key_ = false;
      return false;
    }
    if (open_.empty()) {
      if (used_ != 0) misuse("a second top-level value");
      return false;
    }
    if (open_.back() == '{') misuse("a member without its key");
    return need_comma_;
  }
  // Where `n` more bytes go; the caller counts what it wrote into used_.
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void raw(bool comma, std::string_view bytes) {
    char* p = room(bytes.size() + 1);
    if (comma) p[0] = ',';
    if (!bytes.empty()) std::memcpy(p + comma, bytes.data(), bytes.size());
    used_ += comma + bytes.size();
    need_comma_ = true;
  }
  void quoted(bool comma, std::string_view s, char after) {
    if (!json_plain(s)) return escaped(comma, s, after);
    char* p = room(s.size() + 4);
    char* q = p;
    if (comma) *q++ = ',';
    *q++ = '"';
    if (!s.empty()) std::memcpy(q, s.data(), s.size());
    q += s.size();
    *q++ = '"';
    if (after) *q++ = after;
    used_ += static_cast<std::size_t>(q - p);
  }
  void escaped(bool comma, std::string_view s, char after);
  // The library's serializer appends to out_ trimmed to what is written.
  template <class Dump>
  void append_dump(bool comma, Dump&& dump);
  void begin(char open) {
    const bool comma = value_comma();
    char* p = room(2);
    if (comma) p[0] = ',';
    p[comma] = open;
    used_ += 1 + comma;
    open_.push_back(open);
    need_comma_ = false;
  }
  void end(char open, char close) {
    if (open_.empty() || open_.back() != open || after_key_) misuse("a close that matches no open container");
    *room(1) = close;
    ++used_;
    open_.pop_back();
    need_comma_ = true;
  }

  std::string out_;       // sized to its capacity: the bytes past used_ are spare
  std::size_t used_ = 0;  // bytes written
  std::vector<char> open_;  // '[' or '{' per open container
  bool need_comma_ = false;
  bool after_key_ = false;
};

// The stored form: JSON text of files that are read back and may be shown in
// a page. No spaces, object keys in byte order, the characters "<", ">" and
// "&" and the separators U+2028 and U+2029 escaped as \u sequences (so a file
// is safe to embed in a page), invalid UTF-8 written as \ufffd, numbers in
// their shortest form that reads back the same. Floats that JSON cannot hold
// (NaN, infinities) are written as null, so encoding a sample never fails on
// them.

// Appends `s` as a quoted JSON string.
void append_json_string(std::string& out, std::string_view s);
// The length append_json_string() would add, without building it.
std::size_t json_string_size(std::string_view s);
// Appends a float: fixed notation for 1e-6 <= |v| < 1e21, else exponent
// notation ("1e-7", "1e+21"); "-0" for negative zero; null when not finite.
void append_json_float(std::string& out, double v);

// Appends the whole value. Fails (and appends nothing useful) for binary
// values, which have no JSON form.
Result<void> append_json(std::string& out, const nlohmann::json& v);
// The value as one line of text with its line feed.
Result<std::string> json_line(const nlohmann::json& v);

}  // namespace tobrin
