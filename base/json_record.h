// Mapping program records onto JSON objects and back.
//
// A record declares its JSON keys once, in a field table that the one mapper
// below walks for every record of the program:
//
//   struct Photo {
//     std::int64_t ID = 0;
//     std::string Filename;
//     bool IsLive = false;
//     static constexpr auto json_fields() {
//       return std::tuple{
//           json_field("ID", &Photo::ID),
//           json_field("Filename", &Photo::Filename),
//           json_field("IsLive", &Photo::IsLive, kJsonOmitEmpty),
//       };
//     }
//   };
//
// Writing: members in table order; bool, numbers, text and nlohmann values as
// nlohmann converts them, records as objects (always written, whatever their
// flags), std::vector / std::list as arrays, std::map with text keys as
// objects in key order, and an empty std::optional or std::shared_ptr as
// null. The text is that of the same object built by hand.
//
// Reading (records of text, std::int64_t, double, bool, records, vectors and
// text-keyed maps of these, and std::optional of any of them): a missing
// member or JSON null leaves the field as it was, unknown members are
// ignored, a vector gets the elements after what it holds and a map the
// members, each up to the first misfit; an optional gets a value to read
// into. A member of another JSON type leaves its field too and is a misfit:
// the read goes on with the other members and fails naming the first misfit.
// Integers as JsonNumbers says.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/field_def.h"
#include "base/result.h"

namespace tobrin {

enum JsonFieldFlags : unsigned {
  kJsonFieldDefault = 0,
  kJsonOmitEmpty = 1u << 0,  // left out when empty: "", 0, false, no elements, no value
  kJsonNullEmpty = 1u << 1,  // written as null when empty
};

template <class R, class M>
constexpr FieldDef<R, M> json_field(std::string_view key, M R::*member, unsigned flags = kJsonFieldDefault) {
  return {key, member, flags};
}

template <class T>
concept JsonRecord = requires { T::json_fields(); };

// What an integer field takes besides JSON integers.
enum class JsonNumbers {
  kExact,       // integers only, within the signed 64-bit range
  kWholeReals,  // also a whole number in real form up to 9e15 (as a script may write it)
};

// What a misfit member was expected to be.
enum class JsonWant { kText, kInteger, kNumber, kFlag, kList, kRecord };

// The first member of the wrong type met by a read.
struct JsonMisfit {
  std::string key;  // "" when the value read is itself no object
  JsonWant want = JsonWant::kRecord;
};

// Typed reads of the members of one decoded JSON object (or null, which has
// none; any other value is a misfit with an empty key). Each read leaves `out`
// as it was for a missing or null member, and for a misfit, which it notes.
class JsonFieldReader {
 public:
  // Reads from `object`, which must outlive the reader.
  explicit JsonFieldReader(const nlohmann::json& object, JsonNumbers numbers = JsonNumbers::kExact);
  JsonFieldReader(nlohmann::json&&, JsonNumbers = JsonNumbers::kExact) = delete;

  void text(std::string_view key, std::string& out);
  void integer(std::string_view key, std::int64_t& out);
  void real(std::string_view key, double& out);
  void flag(std::string_view key, bool& out);
  // The member itself when present and not null, for values read by hand.
  const nlohmann::json* member(std::string_view key) const;
  // Notes a misfit found by hand; only the first one is kept.
  void misfit(std::string_view key, JsonWant want);

  JsonNumbers numbers() const { return numbers_; }
  bool ok() const { return !misfit_; }
  const std::optional<JsonMisfit>& first_misfit() const { return misfit_; }
  // kMalformed: `what: "key" is not an integer`, or `what: not an object`.
  Result<void> result(std::string_view what) const;

 private:
  const nlohmann::json& object_;
  JsonNumbers numbers_;
  std::optional<JsonMisfit> misfit_;
};

// A JSON integer that fits 64 signed bits (never a fraction or an exponent form).
bool json_int64(const nlohmann::json& v, std::int64_t& out);
// Also a whole number in real form up to 9e15.
bool json_whole_number(const nlohmann::json& v, std::int64_t& out);

namespace json_detail {

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsShared : std::false_type {};
template <class T> struct IsShared<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsList : std::false_type {};
template <class T, class A> struct IsList<std::vector<T, A>> : std::true_type {};
template <class T, class A> struct IsList<std::list<T, A>> : std::true_type {};
template <class T> struct IsTextMap : std::false_type {};
template <class V, class C, class A> struct IsTextMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
bool is_empty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (IsOptional<T>::value || IsShared<T>::value) return !v;
  else if constexpr (std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, nlohmann::json>) return v.is_null();
  else if constexpr (JsonRecord<T>) return false;  // a record is always written
  else return v.empty();  // text, lists and maps
}

}  // namespace json_detail

template <JsonRecord R>
nlohmann::ordered_json to_json_record(const R& record);

// One value as it is written in a record.
template <class T>
nlohmann::ordered_json to_json_value(const T& v) {
  using Json = nlohmann::ordered_json;
  if constexpr (JsonRecord<T>) {
    return to_json_record(v);
  } else if constexpr (json_detail::IsOptional<T>::value || json_detail::IsShared<T>::value) {
    return v ? to_json_value(*v) : Json(nullptr);
  } else if constexpr (json_detail::IsList<T>::value) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(to_json_value(item));
    return out;
  } else if constexpr (json_detail::IsTextMap<T>::value) {
    Json out = Json::object();
    for (const auto& [key, item] : v) out[key] = to_json_value(item);
    return out;
  } else {
    return Json(v);
  }
}

template <JsonRecord R>
nlohmann::ordered_json to_json_record(const R& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  const auto put = [&](const auto& def) {
    const auto& v = record.*(def.member);
    if ((def.flags & kJsonOmitEmpty) && json_detail::is_empty(v)) return;
    if ((def.flags & kJsonNullEmpty) && json_detail::is_empty(v)) {
      out[std::string(def.key)] = nullptr;
      return;
    }
    out[std::string(def.key)] = to_json_value(v);
  };
  std::apply([&](const auto&... defs) { (put(defs), ...); }, R::json_fields());
  return out;
}

// A list of records as a JSON array.
template <class Range>
nlohmann::ordered_json to_json_records(const Range& records) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : records) out.push_back(to_json_record(r));
  return out;
}

template <JsonRecord R>
void read_json_record(JsonFieldReader& reader, R& out);

namespace json_detail {

// Whether `item` fits `out`; a misfit is noted under `key`.
template <class T>
bool read_element(const nlohmann::json& item, std::string_view key, JsonFieldReader& outer, T& out) {
  JsonWant want;
  if constexpr (JsonRecord<T>) {
    if (item.is_object() || item.is_null()) {
      JsonFieldReader inner(item, outer.numbers());
      read_json_record(inner, out);
      if (inner.ok()) return true;
      want = inner.first_misfit()->want;
    } else {
      want = JsonWant::kRecord;
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (item.is_string()) {
      out = item.get<std::string>();
      return true;
    }
    want = JsonWant::kText;
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    if (outer.numbers() == JsonNumbers::kWholeReals ? json_whole_number(item, out) : json_int64(item, out)) return true;
    want = JsonWant::kInteger;
  } else if constexpr (std::is_same_v<T, double>) {
    if (item.is_number()) {
      out = item.get<double>();
      return true;
    }
    want = JsonWant::kNumber;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (item.is_boolean()) {
      out = item.get<bool>();
      return true;
    }
    want = JsonWant::kFlag;
  } else {
    static_assert(!sizeof(T), "a JSON record field of a type the reader does not read");
  }
  outer.misfit(key, want);
  return false;
}

template <class M>
void read_value(const nlohmann::json& v, std::string_view key, JsonFieldReader& reader, M& out) {
  if constexpr (IsOptional<M>::value) {
    if (!out) out.emplace();
    read_value(v, key, reader, *out);
  } else if constexpr (IsList<M>::value) {
    if (!v.is_array()) return reader.misfit(key, JsonWant::kList);
    for (const auto& item : v) {
      typename M::value_type element{};
      if (!read_element(item, key, reader, element)) return;
      out.push_back(std::move(element));
    }
  } else if constexpr (IsTextMap<M>::value) {
    if (!v.is_object()) return reader.misfit(key, JsonWant::kRecord);
    for (auto it = v.begin(); it != v.end(); ++it) {
      typename M::mapped_type element{};
      if (!read_element(*it, key, reader, element)) return;
      out.insert_or_assign(it.key(), std::move(element));
    }
  } else {
    (void)read_element(v, key, reader, out);  // a misfit is noted in the reader
  }
}

template <class M>
void read_member(JsonFieldReader& reader, std::string_view key, M& out) {
  if (const nlohmann::json* v = reader.member(key)) read_value(*v, key, reader, out);
}

}  // namespace json_detail

// Reads the members of the reader's object into `out` by R's table.
template <JsonRecord R>
void read_json_record(JsonFieldReader& reader, R& out) {
  std::apply([&](const auto&... defs) { (json_detail::read_member(reader, defs.key, out.*(defs.member)), ...); },
             R::json_fields());
}

// Reads `json` into `out` by R's table; false on a misfit, with `out`
// holding what fitted.
template <JsonRecord R>
bool read_json_record(const nlohmann::json& json, R& out) {
  JsonFieldReader reader(json);
  read_json_record(reader, out);
  return reader.ok();
}

// A record as read from `json`; `what` names it in errors ("photo record").
template <JsonRecord R>
Result<R> from_json_record(const nlohmann::json& json, std::string_view what,
                           JsonNumbers numbers = JsonNumbers::kExact) {
  R out{};
  JsonFieldReader reader(json, numbers);
  read_json_record(reader, out);
  TRY(reader.result(what));
  return out;
}

}  // namespace tobrin
