// The property-list value tree every reader produces and every writer consumes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "plist/key.h"

namespace tobrin::plist {

// Property-list formats, as the decoder reports them and the encoder takes them.
enum class Format : int {
  kNotSet = 0,
  kXml = 1,
  kBinary = 2,
  kOpenStep = 3,
  kGnuStep = 4,
};

// The property-list UID: an unsigned 64-bit number with a kind of its own.
struct Uid {
  std::uint64_t value = 0;
  friend bool operator==(const Uid&, const Uid&) = default;
};

struct Integer {
  // Set: `value` is the two's-complement pattern of a signed number.
  // Clear: `value` is an unsigned number.
  bool is_signed = false;
  std::uint64_t value = 0;

  static Integer from_signed(std::int64_t v) { return {v < 0, static_cast<std::uint64_t>(v)}; }
  static Integer from_unsigned(std::uint64_t v) { return {false, v}; }
  std::int64_t as_signed() const { return static_cast<std::int64_t>(value); }
  friend bool operator==(const Integer&, const Integer&) = default;
};

struct Real {
  // Clear: the number came from, or is to be written as, a 32-bit float, and
  // `value` holds exactly that float's value.
  bool wide = true;
  double value = 0;
};

struct Boolean {
  bool value = false;
  friend bool operator==(const Boolean&, const Boolean&) = default;
};

// An instant with its time zone (offset east of UTC in seconds).
struct Date {
  std::chrono::sys_time<std::chrono::nanoseconds> instant{};
  std::int32_t zone_offset_seconds = 0;
  friend bool operator==(const Date&, const Date&) = default;
};

struct String {
  std::string value;  // UTF-8
  friend bool operator==(const String&, const String&) = default;
};

struct Data {
  Bytes value;
  friend bool operator==(const Data&, const Data&) = default;
};

class Value;

struct Array {
  std::vector<Value> items;
};

struct DictionaryEntry;

// Key-value entries in one list; keys keep insertion order until a writer
// sorts them. After a reader finishes a dictionary each key is unique.
struct Dictionary {
  using Entry = DictionaryEntry;
  std::vector<Entry> entries;

  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }
  auto begin() const { return entries.begin(); }
  auto end() const { return entries.end(); }
  auto begin() { return entries.begin(); }
  auto end() { return entries.end(); }
  void add(Key key, Value value);
  // Last value stored under key, or nullptr.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // The keys in order (a copy).
  std::vector<std::string> keys() const;
};

// One node. Kinds in a fixed order; kind() names them.
class Value {
 public:
  enum class Kind { kDictionary, kArray, kString, kInteger, kReal, kBoolean, kUid, kData, kDate };
  using Variant = std::variant<Dictionary, Array, String, Integer, Real, Boolean, Uid, Data, Date>;

  Value() : v_(Dictionary{}) {}
  Value(Dictionary d) : v_(std::move(d)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(String s) : v_(std::move(s)) {}
  Value(Integer i) : v_(i) {}
  Value(Real r) : v_(r) {}
  Value(Boolean b) : v_(b) {}
  Value(Uid u) : v_(u) {}
  Value(Data d) : v_(std::move(d)) {}
  Value(Date d) : v_(d) {}
  // A node of kind T built in place from `args`.
  template <class T, class... Args>
  explicit Value(std::in_place_type_t<T> kind, Args&&... args) : v_(kind, std::forward<Args>(args)...) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  // The kind name used in error messages ("array", "string", ...).
  std::string_view type_name() const;

  template <class T>
  bool is() const { return std::holds_alternative<T>(v_); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&v_); }
  template <class T>
  T* get_if() { return std::get_if<T>(&v_); }
  template <class T>
  const T& as() const { return std::get<T>(v_); }
  template <class T>
  T& as() { return std::get<T>(v_); }

  const Variant& variant() const { return v_; }
  Variant& variant() { return v_; }

 private:
  Variant v_;
};

struct DictionaryEntry {
  Key key;
  Value value;
};
// One cache line: the decoder builds millions of these.
static_assert(sizeof(DictionaryEntry) == 64);

std::string_view kind_name(Value::Kind kind);

// Convenience constructors.
inline Value make_string(std::string s) { return Value(String{std::move(s)}); }
inline Value make_int(std::int64_t v) { return Value(Integer::from_signed(v)); }
inline Value make_uint(std::uint64_t v) { return Value(Integer::from_unsigned(v)); }
inline Value make_real(double v) { return Value(Real{true, v}); }
inline Value make_bool(bool v) { return Value(Boolean{v}); }
inline Value make_data(Bytes b) { return Value(Data{std::move(b)}); }

}  // namespace tobrin::plist
