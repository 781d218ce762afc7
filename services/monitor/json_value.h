// The loader's JSON values: numbers are kept as the text they were read
// from, so a record written back is byte-exact in every number ("1.000",
// integers beyond 64 bits, "-0"). Objects hold their members sorted by key
// with each key once (the last one read wins), which is also the order the
// encoder writes them in. Encoding is the stored form of base/json_text.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/json_text.h"

namespace tobrin::services::monitor {

class JsonValue {
 public:
  enum class Kind : std::uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  using Member = std::pair<std::string, JsonValue>;
  using Object = std::vector<Member>;

  JsonValue() = default;
  static JsonValue boolean(bool b);
  static JsonValue number(std::string text);
  static JsonValue string(std::string text);
  static JsonValue array(Array items = {});
  // Sorts `members` by key and keeps the last of equal keys.
  static JsonValue object(Object members = {});

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_object() const { return kind() == Kind::kObject; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool as_bool() const { return std::get<bool>(v_); }
  // The text of a number or a string.
  const std::string& text() const;
  Array& items() { return std::get<Array>(v_); }
  const Array& items() const { return std::get<Array>(v_); }
  const Object& members() const { return std::get<Object>(v_); }
  // An object's member, or null.
  const JsonValue* find(std::string_view key) const;

 private:
  struct Number {
    std::string text;
  };
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// The members of an object, sorted, each key once (the last one kept).
void normalize_members(JsonValue::Object& members);

// Appends the value's JSON text.
void append_json(std::string& out, const JsonValue& v);
// Beside the tree's form, not hidden by it.
using ::tobrin::append_json;
// The length of that text, counted without building it.
std::uint64_t json_size(const JsonValue& v);

}  // namespace tobrin::services::monitor
