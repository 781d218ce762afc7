// Mapping program values onto property-list values and back.
//
// A record declares its plist keys once, in a field table that the one mapper
// below walks for every record of the program:
//
//   struct StartService {
//     std::string request;
//     std::string service;
//     std::optional<bool> escrow;
//     static constexpr auto plist_fields() {
//       return std::tuple{
//           plist::field("Request", &StartService::request),
//           plist::field("Service", &StartService::service),
//           plist::field("EscrowBag", &StartService::escrow, plist::kOmitEmpty),
//       };
//     }
//   };
//
// Mapped types: records (nested, or flattened into the outer dictionary with
// kEmbed), bool, integers of every width (signed ones stay signed), float
// (narrow real) and double (wide real), std::string and other text types,
// Bytes and std::array<uint8_t, N> (data), std::chrono::sys_time and Date
// (date), Uid, std::vector / std::array / std::list of mapped types (array),
// std::map / std::unordered_map with text keys (dictionary), std::optional,
// std::unique_ptr, std::shared_ptr (empty = no node), and plist::Value (and its
// node types) as the generic "any" slot. Any other type fails at run time with
// the UnsupportedType error.
//
// Hooks a type may provide, consulted before the rules above:
//   Result<X> marshal_plist() const;              X is encoded in its place
//   Result<void> unmarshal_plist(const NodeDecoder& d);   d(target) decodes the
//                                                  node into any target
//   Result<std::string> marshal_text() const;     written as a string
//   Result<void> unmarshal_text(std::string_view); fed from a string node
//
// Decoding leaves fields whose key is absent untouched, ignores unknown keys,
// appends array elements after what a vector holds, and keeps what was stored
// before a failure. Integers are cut to the target's width without a range
// check. In lax mode (after an OpenStep decode) a string node also fills bool,
// integer, real and date targets by parsing its text.
//
// Field tables are built once per record type and cached (thread-safe).
#pragma once

#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/field_def.h"
#include "base/result.h"
#include "plist/errors.h"
#include "plist/plist.h"
#include "plist/value.h"

namespace tobrin::plist {

enum FieldFlags : unsigned {
  kFieldDefault = 0,
  kOmitEmpty = 1u << 0,  // leave the field out when its value is empty
  kEmbed = 1u << 1,      // a record member whose fields appear at this level
};

using ::tobrin::FieldDef;

template <class R, class M>
constexpr FieldDef<R, M> field(std::string_view key, M R::*member, unsigned flags = kFieldDefault) {
  return {key, member, flags};
}

template <class T>
concept Record = requires { T::plist_fields(); };

class NodeDecoder;

template <class T>
concept Marshaler = requires(const T& v) { v.marshal_plist(); };
template <class T>
concept Unmarshaler = requires(T& v, const NodeDecoder& d) {
  { v.unmarshal_plist(d) } -> std::same_as<Result<void>>;
};
template <class T>
concept TextMarshaler = requires(const T& v) {
  { v.marshal_text() } -> std::same_as<Result<std::string>>;
};
template <class T>
concept TextUnmarshaler = requires(T& v, std::string_view s) {
  { v.unmarshal_text(s) } -> std::same_as<Result<void>>;
};

// The value as a node; no node (std::nullopt) for empty optionals and pointers.
template <class T>
Result<std::optional<Value>> to_plist(const T& v);
// Stores the node into target; see the rules above.
template <class T>
Result<void> from_plist(const Value& node, T& target, bool lax = false);

// What an unmarshal_plist hook receives: the node at hand, and a callback that
// decodes it into any target.
class NodeDecoder {
 public:
  NodeDecoder(const Value& node, bool lax) : node_(node), lax_(lax) {}
  const Value& node() const { return node_; }
  bool lax() const { return lax_; }
  template <class U>
  Result<void> operator()(U& target) const {
    return from_plist(node_, target, lax_);
  }

 private:
  const Value& node_;
  bool lax_;
};

namespace detail {

std::string demangle(const char* mangled);

template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsSmartPtr : std::false_type {};
template <class T, class D> struct IsSmartPtr<std::unique_ptr<T, D>> : std::true_type {};
template <class T> struct IsSmartPtr<std::shared_ptr<T>> : std::true_type {};
template <class T> struct IsSysTime : std::false_type {};
template <class D> struct IsSysTime<std::chrono::sys_time<D>> : std::true_type {};
template <class T> struct IsStdArray : std::false_type {};
template <class T, std::size_t N> struct IsStdArray<std::array<T, N>> : std::true_type {};
template <class T> struct IsList : std::false_type {};
template <class T, class A> struct IsList<std::vector<T, A>> : std::true_type {};
template <class T, class A> struct IsList<std::list<T, A>> : std::true_type {};
template <class T> struct IsMap : std::false_type {};
template <class K, class V, class C, class A> struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};

template <class T>
inline constexpr bool kIsTime = IsSysTime<T>::value || std::is_same_v<T, Date>;
template <class T>
inline constexpr bool kIsNodeType =
    std::is_same_v<T, Dictionary> || std::is_same_v<T, Array> || std::is_same_v<T, String> ||
    std::is_same_v<T, Integer> || std::is_same_v<T, Real> || std::is_same_v<T, Boolean> ||
    std::is_same_v<T, Data>;
template <class T>
inline constexpr bool kIsText = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                                std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                                (std::is_array_v<T> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) ||
                                (std::is_class_v<T> && std::is_base_of_v<std::string, T>);
template <class T> struct IsByteArray : std::false_type {};
template <std::size_t N> struct IsByteArray<std::array<std::uint8_t, N>> : std::true_type {};
template <class T>
inline constexpr bool kIsByteArray = IsByteArray<T>::value;
template <class T>
inline constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

template <class T>
std::string type_name() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  else if constexpr (kIsInteger<T>) return (std::is_signed_v<T> ? "int" : "uint") + std::to_string(8 * sizeof(T));
  else if constexpr (std::is_same_v<T, float>) return "float32";
  else if constexpr (std::is_same_v<T, double>) return "float64";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, Bytes>) return "bytes";
  else if constexpr (std::is_same_v<T, Uid>) return "Uid";
  else if constexpr (std::is_same_v<T, Dictionary>) return "dictionary";
  else if constexpr (std::is_same_v<T, Array>) return "array";
  else if constexpr (kIsTime<T>) return "time";
  else return demangle(typeid(T).name());
}

template <class T>
Error mismatch(const Value& node) {
  return type_mismatch_error(type_name<T>(), std::string(node.type_name()));
}

Error byte_array_too_short(std::size_t data_len, std::size_t array_len);
Error fixed_array_too_short(std::size_t node_len, std::size_t array_len);
Error map_key_not_text(std::string key_type);
Error nothing_to_encode();

Result<bool> parse_lax_bool(std::string_view text);
Result<std::int64_t> parse_lax_int(std::string_view text);
Result<std::uint64_t> parse_lax_uint(std::string_view text);
Result<double> parse_lax_real(std::string_view text);
Result<Date> parse_lax_date(std::string_view text);

template <class T>
bool is_empty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_enum_v<T>) return static_cast<std::underlying_type_t<T>>(v) == 0;
  else if constexpr (std::is_same_v<T, Uid>) return v.value == 0;
  else if constexpr (IsOptional<T>::value || IsSmartPtr<T>::value || std::is_pointer_v<T>) return !v;
  else if constexpr (std::is_same_v<T, Dictionary>) return v.size() == 0;
  else if constexpr (std::is_same_v<T, Array>) return v.items.empty();
  else if constexpr (std::is_same_v<T, String> || std::is_same_v<T, Data>) return v.value.empty();
  else if constexpr (IsStdArray<T>::value) return std::tuple_size_v<T> == 0;
  else if constexpr (kIsText<T> || IsList<T>::value || IsMap<T>::value) {
    if constexpr (std::is_pointer_v<T>) return v == nullptr || *v == '\0';
    else if constexpr (std::is_array_v<T>) return v[0] == '\0';
    else return v.empty();
  } else return false;  // records, times, generic values
}

// One mapped field of a record, type-erased over the record.
struct FieldEntry {
  std::string key;
  std::size_t depth = 0;
  std::function<Result<std::optional<Value>>(const void*)> encode;
  std::function<Result<void>(void*, const Value&, bool)> decode;
};
using FieldTable = std::vector<FieldEntry>;

// Name clashes: a shallower field wins; of equal depth the later one.
void add_field(FieldTable& table, FieldEntry entry);

template <Record R>
const FieldTable& field_table();

template <Record R, class M>
void add_def(FieldTable& table, const FieldDef<R, M>& def) {
  M R::*member = def.member;
  // kEmbed on a member that is no record maps it as an ordinary field.
  if constexpr (Record<M>) {
    if (def.flags & kEmbed) {
      for (const FieldEntry& inner : field_table<M>()) {
        FieldEntry e;
        e.key = inner.key;
        e.depth = inner.depth + 1;
        e.encode = [member, enc = inner.encode](const void* r) { return enc(&(static_cast<const R*>(r)->*member)); };
        e.decode = [member, dec = inner.decode](void* r, const Value& n, bool lax) {
          return dec(&(static_cast<R*>(r)->*member), n, lax);
        };
        add_field(table, std::move(e));
      }
      return;
    }
  }
  const bool omit = def.flags & kOmitEmpty;
  FieldEntry e;
  e.key = std::string(def.key);
  e.encode = [member, omit](const void* r) -> Result<std::optional<Value>> {
    const M& v = static_cast<const R*>(r)->*member;
    if (omit && is_empty(v)) return std::optional<Value>();
    return to_plist(v);
  };
  e.decode = [member](void* r, const Value& n, bool lax) { return from_plist(n, static_cast<R*>(r)->*member, lax); };
  add_field(table, std::move(e));
}

template <Record R>
const FieldTable& field_table() {
  static const FieldTable table = [] {
    FieldTable t;
    std::apply([&](const auto&... defs) { (add_def(t, defs), ...); }, R::plist_fields());
    return t;
  }();
  return table;
}

template <class T>
Result<std::optional<Value>> encode_range(const T& range) {
  Array a;
  a.items.reserve(std::size(range));
  for (const auto& item : range) {
    std::optional<Value> n = TRY(to_plist(item));
    if (n) a.items.push_back(std::move(*n));
  }
  return std::optional<Value>(Value(std::move(a)));
}

template <class T>
Result<void> decode_lax_string(const std::string& text, T& target, const Value& node) {
  if constexpr (std::is_same_v<T, bool>) {
    target = TRY(parse_lax_bool(text));
  } else if constexpr (kIsInteger<T> && std::is_signed_v<T>) {
    target = static_cast<T>(TRY(parse_lax_int(text)));
  } else if constexpr (kIsInteger<T>) {
    target = static_cast<T>(TRY(parse_lax_uint(text)));
  } else if constexpr (std::is_floating_point_v<T>) {
    target = static_cast<T>(TRY(parse_lax_real(text)));
  } else if constexpr (kIsTime<T>) {
    Date d = TRY(parse_lax_date(text));
    if constexpr (std::is_same_v<T, Date>) target = d;
    else target = std::chrono::time_point_cast<typename T::duration>(d.instant);
  } else {
    return fail(mismatch<T>(node));
  }
  return {};
}

template <class T>
Result<void> decode_by_node(const Value& node, T& target, bool lax) {
  switch (node.kind()) {
    case Value::Kind::kReal:
      if constexpr (std::is_floating_point_v<T>) {
        target = static_cast<T>(node.as<Real>().value);
        return {};
      }
      break;
    case Value::Kind::kInteger:
      if constexpr (kIsInteger<T>) {
        const Integer& i = node.as<Integer>();
        target = std::is_signed_v<T> ? static_cast<T>(i.as_signed()) : static_cast<T>(i.value);
        return {};
      } else if constexpr (std::is_enum_v<T>) {
        target = static_cast<T>(node.as<Integer>().value);
        return {};
      }
      break;
    case Value::Kind::kBoolean:
      if constexpr (std::is_same_v<T, bool>) {
        target = node.as<Boolean>().value;
        return {};
      }
      break;
    case Value::Kind::kUid:
      if constexpr (std::is_same_v<T, Uid>) {
        target = node.as<Uid>();
        return {};
      } else if constexpr (kIsInteger<T>) {
        const std::uint64_t u = node.as<Uid>().value;
        target = std::is_signed_v<T> ? static_cast<T>(static_cast<std::int64_t>(u)) : static_cast<T>(u);
        return {};
      }
      break;
    case Value::Kind::kData:
      if constexpr (std::is_same_v<T, Bytes>) {
        target = node.as<Data>().value;
        return {};
      } else if constexpr (kIsByteArray<T>) {
        const Bytes& b = node.as<Data>().value;
        if (b.size() > target.size()) return fail(byte_array_too_short(b.size(), target.size()));
        std::copy(b.begin(), b.end(), target.begin());
        return {};
      }
      break;
    case Value::Kind::kString:
      if constexpr (std::is_same_v<T, std::string> || (std::is_class_v<T> && std::is_base_of_v<std::string, T>)) {
        static_cast<std::string&>(target) = node.as<String>().value;
        return {};
      } else {
        if (lax) return decode_lax_string(node.as<String>().value, target, node);
      }
      break;
    case Value::Kind::kArray:
      if constexpr (IsList<T>::value) {
        for (const Value& item : node.as<Array>().items) {
          TRY(from_plist(item, target.emplace_back(), lax));
        }
        return {};
      } else if constexpr (IsStdArray<T>::value && !kIsByteArray<T>) {
        const auto& items = node.as<Array>().items;
        if (items.size() > target.size()) return fail(fixed_array_too_short(items.size(), target.size()));
        for (std::size_t i = 0; i < items.size(); ++i) TRY(from_plist(items[i], target[i], lax));
        return {};
      }
      break;
    case Value::Kind::kDictionary:
      if constexpr (IsMap<T>::value) {
        using K = typename T::key_type;
        if constexpr (std::is_constructible_v<K, const std::string&>) {
          const Dictionary& d = node.as<Dictionary>();
          for (std::size_t i = 0; i < d.size(); ++i) {
            typename T::mapped_type v{};
            TRY(from_plist(d.entries[i].value, v, lax));
            target.insert_or_assign(K(d.entries[i].key), std::move(v));
          }
          return {};
        } else {
          return fail(map_key_not_text(type_name<K>()));
        }
      } else if constexpr (Record<T>) {
        const Dictionary& d = node.as<Dictionary>();
        for (const FieldEntry& f : field_table<T>()) {
          // The last entry under a key wins, as for a map.
          if (const Value* v = d.find(f.key)) TRY(f.decode(&target, *v, lax));
        }
        return {};
      }
      break;
    case Value::Kind::kDate:
      break;
  }
  return fail(mismatch<T>(node));
}

}  // namespace detail

template <class T>
Result<std::optional<Value>> to_plist(const T& v) {
  using O = std::optional<Value>;
  if constexpr (Marshaler<T>) {
    auto r = v.marshal_plist();
    if (!r) return fail(std::move(r).error());
    return to_plist(*r);
  } else if constexpr (std::is_same_v<T, Date>) {
    return O(Value(v));
  } else if constexpr (detail::IsSysTime<T>::value) {
    Date d;
    d.instant = std::chrono::time_point_cast<std::chrono::nanoseconds>(v);
    return O(Value(d));
  } else if constexpr (detail::IsOptional<T>::value || detail::IsSmartPtr<T>::value ||
                       (std::is_pointer_v<T> && !detail::kIsText<T>)) {
    if (!v) return O();
    return to_plist(*v);
  } else if constexpr (TextMarshaler<T>) {
    std::string s = TRY(v.marshal_text());
    return O(Value(String{std::move(s)}));
  } else if constexpr (std::is_same_v<T, Value>) {
    return O(v);
  } else if constexpr (detail::kIsNodeType<T> || std::is_same_v<T, Uid>) {
    return O(Value(v));
  } else if constexpr (Record<T>) {
    Dictionary d;
    const detail::FieldTable& table = detail::field_table<T>();
    d.entries.reserve(table.size());
    for (const detail::FieldEntry& f : table) {
      std::optional<Value> n = TRY(f.encode(&v));
      if (n) d.add(f.key, std::move(*n));
    }
    return O(Value(std::move(d)));
  } else if constexpr (std::is_same_v<T, bool>) {
    return O(Value(Boolean{v}));
  } else if constexpr (std::is_enum_v<T>) {
    return to_plist(static_cast<std::underlying_type_t<T>>(v));
  } else if constexpr (detail::kIsInteger<T> && std::is_signed_v<T>) {
    return O(Value(Integer::from_signed(v)));
  } else if constexpr (detail::kIsInteger<T>) {
    return O(Value(Integer::from_unsigned(v)));
  } else if constexpr (std::is_same_v<T, float>) {
    return O(Value(Real{false, static_cast<double>(v)}));
  } else if constexpr (std::is_same_v<T, double>) {
    return O(Value(Real{true, v}));
  } else if constexpr (detail::kIsText<T>) {
    if constexpr (std::is_pointer_v<T>) {
      if (v == nullptr) return O();
    }
    if constexpr (std::is_array_v<T>) {
      return O(Value(String{std::string(static_cast<const char*>(v))}));
    } else {
      return O(Value(String{std::string(std::string_view(v))}));
    }
  } else if constexpr (std::is_same_v<T, Bytes> || detail::kIsByteArray<T>) {
    return O(Value(Data{Bytes(v.begin(), v.end())}));
  } else if constexpr (detail::IsList<T>::value || detail::IsStdArray<T>::value) {
    return detail::encode_range(v);
  } else if constexpr (detail::IsMap<T>::value) {
    using K = typename T::key_type;
    if constexpr (detail::kIsText<K>) {
      Dictionary d;
      for (const auto& [k, item] : v) {
        std::optional<Value> n = TRY(to_plist(item));
        if (n) d.add(std::string(k), std::move(*n));
      }
      return O(Value(std::move(d)));
    } else {
      return fail(unsupported_type_error(detail::type_name<T>()));
    }
  } else {
    return fail(unsupported_type_error(detail::type_name<T>()));
  }
}

template <class T>
Result<void> from_plist(const Value& node, T& target, bool lax) {
  if constexpr (detail::IsOptional<T>::value) {
    if (!target) target.emplace();
    return from_plist(node, *target, lax);
  } else if constexpr (detail::IsSmartPtr<T>::value) {
    using E = typename T::element_type;
    if (!target) target = T(new E());
    return from_plist(node, *target, lax);
  } else if constexpr (std::is_same_v<T, Value>) {
    target = node;
    return {};
  } else if constexpr (Unmarshaler<T>) {
    return target.unmarshal_plist(NodeDecoder(node, lax));
  } else {
    if (const Date* d = node.get_if<Date>()) {
      if constexpr (std::is_same_v<T, Date>) {
        target = *d;
        return {};
      } else if constexpr (detail::IsSysTime<T>::value) {
        target = std::chrono::time_point_cast<typename T::duration>(d->instant);
        return {};
      } else {
        return fail(detail::mismatch<T>(node));
      }
    }
    if constexpr (TextUnmarshaler<T> && !detail::kIsTime<T>) {
      if (const String* s = node.get_if<String>()) return target.unmarshal_text(s->value);
      return fail(detail::mismatch<T>(node));
    } else if constexpr (detail::kIsNodeType<T>) {
      if (const T* p = node.get_if<T>()) {
        target = *p;
        return {};
      }
      return fail(detail::mismatch<T>(node));
    } else {
      return detail::decode_by_node(node, target, lax);
    }
  }
}

// The value as the root of a document; fails when it gives no node.
template <class T>
Result<Value> to_plist_root(const T& v) {
  std::optional<Value> n = TRY(to_plist(v));
  if (!n) return fail(detail::nothing_to_encode());
  return std::move(*n);
}

// Encodes any mapped value as one document (the encoder of plist/plist.h).
template <class T>
Result<Bytes> marshal(const T& v, const EncodeOptions& options) {
  if constexpr (std::is_same_v<T, Value>) {
    return encode(v, options);
  } else {
    Value root = TRY(to_plist_root(v));
    return encode(root, options);
  }
}

// Decodes a document of any form into target; returns the detected format.
template <class T>
Result<Format> unmarshal(ByteView data, T& target) {
  Decoded d = TRY(decode(data));
  TRY(from_plist(d.root, target, d.lax));
  return d.format;
}

// encode_plist / decode_plist of plist/plist.h for any mapped value.
template <class T>
Result<Bytes> encode_plist_record(const T& v, Encoding kind) {
  if constexpr (std::is_same_v<T, Value>) {
    return encode_plist(v, kind);
  } else {
    if (kind != Encoding::kXml && kind != Encoding::kBinary) return encode_plist(Value(), kind);
    Value root = TRY_WRAP(to_plist_root(v), kind == Encoding::kXml ? "plist: encode XML" : "plist: encode binary");
    return encode_plist(root, kind);
  }
}
template <class T>
  requires(!std::is_same_v<T, Value>)
Result<Bytes> encode_plist(const T& v, Encoding kind) {
  return encode_plist_record(v, kind);
}
template <class T>
Result<void> decode_plist(ByteView data, T& target) {
  Decoded d = TRY_WRAP(decode(data), "plist: decode");
  TRY_WRAP(from_plist(d.root, target, d.lax), "plist: decode");
  return {};
}

}  // namespace tobrin::plist
