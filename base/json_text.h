// JSON text written once and carried as text: a large answer goes out without
// being built as a tree first. The bytes are those of the compact dump of the
// same value as an nlohmann::ordered_json (members in the order written,
// doubles in its shortest form with ".0" on whole numbers, NaN and infinities
// as null, strings escaped with invalid UTF-8 replaced by U+FFFD).
//
// A JsonText is always one complete JSON value: it comes only from a dump of
// a tree or from a JsonWriter, which refuses a malformed sequence of calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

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

// Appends one JSON value. Each value call inside an object must follow key();
// a call out of order (a value without its key, a close that does not match,
// a second top-level value, finishing with something open) throws
// std::logic_error: a programming fault, never a data one.
class JsonWriter {
 public:
  void reserve(std::size_t bytes) { out_.reserve(bytes); }

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  void key(std::string_view name);
  void key(const JsonKey& name);

  void null();
  void boolean(bool v);
  void integer(std::int64_t v);
  void number(double v);
  void string(std::string_view v);
  // A value written elsewhere, spliced in.
  void text(const JsonText& v);
  void tree(const nlohmann::ordered_json& v);

  // The value written; the writer is left empty.
  JsonText finish();

 private:
  void before_value();
  void begin(char open);
  void end(char open, char close);

  std::string out_;
  std::vector<char> open_;  // '[' or '{' per open container
  bool need_comma_ = false;
  bool after_key_ = false;
};

}  // namespace tobrin
