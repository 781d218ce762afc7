/*
 * Turns a Dynamic value into a keyed archive: a flat table of entries that name each other by UID,
 * wrapped in a header dictionary and written as a binary property list. encode_archive_value() is
 * the hub: it appends scalars directly, sends lists and dictionaries to their encoders and looks
 * up other kinds in a registry, and the container encoders call it again for their elements. Each
 * object claims its entry first, puts its class record right behind it, then adds its children and
 * finally fills the claimed entry. Nothing is shared: equal values and class records are written
 * again each time.
 */
#include "device/dtx/archive_encoder.h"

#include <array>

#include "device/dtx/dtx_words.h"
#include "device/dtx/xctest.h"
#include "plist/plist.h"

namespace tobrin::device::dtx {
namespace {

using plist::Value;

// Each chain lists the object's own class first and its ancestors after it. make_class_record()
// relies on that order, taking the first name as the class name.
constexpr std::array<std::string_view, 2> kArrayChain = {words::kArrayClass, words::kBaseClass};
constexpr std::array<std::string_view, 3> kValueListChain = {words::kMutableArrayClass, words::kArrayClass,
                                                             words::kBaseClass};
// Object lists are written under the set class, so their class record is what sets them apart from
// arrays.
constexpr std::array<std::string_view, 2> kObjectListChain = {words::kSetClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kPlainDictionaryChain = {words::kDictionaryClass, words::kBaseClass};
constexpr std::array<std::string_view, 3> kArchiveDictionaryChain = {
    words::kMutableDictionaryClass, words::kDictionaryClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kNullChain = {words::kNullClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kUuidChain = {words::kUuidClass, words::kBaseClass};
constexpr std::array<std::string_view, 2> kUrlChain = {words::kUrlClass, words::kBaseClass};

Value uid_value(PlistUID uid) { return Value(uid); }

Error no_encoder(const Dynamic& value) {
  return Error("keyed archive: no archive encoder for type " + std::string(value.type_name()),
               ErrorKind::kUnsupported);
}

// The scalar kinds stored as entries of their own; nullopt for other kinds.
std::optional<Value> scalar_entry(const Dynamic& v) {
  using K = Dynamic::Kind;
  // Both signed widths become the same signed integer entry, so the archive does not tell a 32-bit
  // 5 from a 64-bit 5.
  switch (v.kind()) {
    case K::kBool: return Value(plist::Boolean{v.as<bool>()});
    case K::kInt32: return Value(plist::Integer::from_signed(v.as<std::int32_t>()));
    case K::kInt64: return Value(plist::Integer::from_signed(v.as<std::int64_t>()));
    case K::kUint64: return Value(plist::Integer::from_unsigned(v.as<std::uint64_t>()));
    // The flag records the width: false for a 4-byte real, true for an 8-byte one. In binary form
    // a float therefore comes back as a float, although it is held as a double here.
    case K::kFloat32: return Value(plist::Real{false, static_cast<double>(v.as<float>())});
    case K::kFloat64: return Value(plist::Real{true, v.as<double>()});
    case K::kString: return Value(plist::String{v.as<std::string>()});
    case K::kBytes: return Value(plist::Data{v.as<Bytes>()});
    default: return std::nullopt;
  }
}

// For {"a", "b"} in a fresh table the object is entry 1, its class record 2 and the texts 3 and 4,
// so the element list holds UIDs 3 and 4. If an element fails, the claimed entry stays an empty
// dictionary, so the table must be dropped with the error.
Result<PlistUID> encode_list_object(const List& items, ObjectTable& table,
                                    std::span<const std::string_view> chain) {
  const PlistUID n = begin_object(table, chain);
  plist::Array uids;
  uids.items.reserve(items.size());
  for (const Dynamic& item : items) uids.items.push_back(uid_value(TRY(encode_archive_value(item, table))));
  plist::Dictionary object = object_start(n);
  object.add(std::string(words::kElementsKey), Value(std::move(uids)));
  table.set(n, Value(std::move(object)));
  return n;
}

Result<PlistUID> encode_archive_array(const Dynamic& v, ObjectTable& t) {
  return encode_array(v.as<ArchiveArray>().Values, t);
}
Result<PlistUID> encode_archive_value_list(const Dynamic& v, ObjectTable& t) {
  return encode_value_list(v.as<ArchiveValueList>().Values, t);
}
Result<PlistUID> encode_archive_object_list(const Dynamic& v, ObjectTable& t) {
  return encode_object_list(v.as<ArchiveObjectList>().Objects, t);
}
// Differs from a plain Dict only in the class record, which names the mutable dictionary class.
Result<PlistUID> encode_archive_dictionary(const Dynamic& v, ObjectTable& t) {
  return encode_dictionary(v.as<ArchiveDictionary>().Dict, t, make_class_record(kArchiveDictionaryChain));
}
Result<PlistUID> encode_string_list(const Dynamic& v, ObjectTable& t) {
  const auto& names = v.as<StringList>().Values;
  // Each string becomes a Dynamic first, so the result is an ordinary array of text entries.
  return encode_array(List(names.begin(), names.end()), t);
}

// A null value is an object with nothing but its class, not a reference to entry 0.
Result<PlistUID> encode_ns_null(const Dynamic&, ObjectTable& t) {
  const PlistUID n = begin_object(t, kNullChain);
  t.set(n, Value(object_start(n)));
  return n;
}

Result<PlistUID> encode_ns_uuid(const Dynamic& v, ObjectTable& t) {
  const PlistUID n = begin_object(t, kUuidChain);
  plist::Dictionary object = object_start(n);
  // The bytes are stored inside the object itself, not as an entry reached by a UID.
  object.add(std::string(words::kUuidBytesKey), Value(plist::Data{v.as<NSUUID>().bytes}));
  t.set(n, Value(std::move(object)));
  return n;
}

Result<PlistUID> encode_ns_url(const Dynamic& v, ObjectTable& t) {
  const PlistUID n = begin_object(t, kUrlChain);
  plist::Dictionary object = object_start(n);
  // UID 0 is the table's null entry, so the URL has no base and the relative text carries the
  // whole address.
  object.add(std::string(words::kUrlBaseKey), uid_value(PlistUID{0}));
  const PlistUID relative =
      t.append(Value(plist::String{std::string(words::kFileUrlPrefix) + v.as<NSURL>().Path}));
  object.add(std::string(words::kUrlRelativeKey), uid_value(relative));
  t.set(n, Value(std::move(object)));
  return n;
}

}  // namespace

// Entry 0 is taken before anything else, so real entries start at 1 and UID 0 can stand for
// "nothing".
ObjectTable::ObjectTable() { entries_.push_back(Value(plist::String{std::string(words::kNullEntry)})); }

// The UID is the entry's position, so two appends in a row give neighbouring numbers;
// object_start() depends on this.
PlistUID ObjectTable::append(plist::Value entry) {
  entries_.push_back(std::move(entry));
  return PlistUID{entries_.size() - 1};
}

// Holds only the kinds that encode_archive_value() does not handle itself; a kind missing here
// ends in the unsupported error. The map is built on the first call, which C++ makes safe between
// threads, and is then only read.
const std::map<Dynamic::Kind, ObjectEncoder>& archive_encoders() {
  using K = Dynamic::Kind;
  static const std::map<K, ObjectEncoder> registry = {
      {K::kNSNull, encode_ns_null},
      {K::kArchiveDictionary, encode_archive_dictionary},
      {K::kArchiveArray, encode_archive_array},
      {K::kArchiveValueList, encode_archive_value_list},
      {K::kArchiveObjectList, encode_archive_object_list},
      {K::kNSUUID, encode_ns_uuid},
      {K::kNSURL, encode_ns_url},
      {K::kStringList, encode_string_list},
      {K::kXCTestConfiguration, encode_xctest_configuration},
      {K::kXCTCapabilities, encode_xct_capabilities},
      {K::kXCTTestIdentifier, encode_xct_test_identifier},
      {K::kXCTTestIdentifierSet, encode_xct_test_identifier_set},
      {K::kTestIdentifierSelection, encode_test_identifier_selection},
  };
  return registry;
}

// The chain must not be empty, since its first name is read unconditionally.
plist::Value make_class_record(std::span<const std::string_view> chain) {
  plist::Array names;
  names.items.reserve(chain.size());
  for (std::string_view name : chain) names.items.push_back(Value(plist::String{std::string(name)}));
  plist::Dictionary record;
  record.add(std::string(words::kClassesKey), Value(std::move(names)));
  record.add(std::string(words::kClassNameKey), Value(plist::String{std::string(chain.front())}));
  return Value(std::move(record));
}

// Claims entry n with an empty dictionary and places the class record at n + 1. The caller must
// replace entry n through set() once the members are known, and must append nothing between the
// two.
PlistUID begin_object(ObjectTable& table, std::span<const std::string_view> chain) {
  const PlistUID n = table.append(Value(plist::Dictionary{}));
  table.append(make_class_record(chain));
  return n;
}

plist::Dictionary object_start(PlistUID object) {
  plist::Dictionary d;
  // Finds the class record by position alone, so it is valid only for an object whose record was
  // appended directly after it.
  d.add(std::string(words::kClassKey), uid_value(PlistUID{object.value + 1}));
  return d;
}

Result<PlistUID> encode_archive_value(const Dynamic& value, ObjectTable& table) {
  if (auto scalar = scalar_entry(value)) return table.append(std::move(*scalar));
  if (const auto* list = value.get_if<List>()) return encode_array(*list, table);
  if (const auto* dict = value.get_if<Dict>()) {
    return encode_dictionary(*dict, table, make_class_record(kPlainDictionaryChain));
  }
  const auto& registry = archive_encoders();
  auto it = registry.find(value.kind());
  if (it == registry.end()) return fail(no_encoder(value));
  return it->second(value, table);
}

Result<PlistUID> encode_array(const List& items, ObjectTable& table) {
  return encode_list_object(items, table, kArrayChain);
}
Result<PlistUID> encode_value_list(const List& items, ObjectTable& table) {
  return encode_list_object(items, table, kValueListChain);
}
Result<PlistUID> encode_object_list(const List& items, ObjectTable& table) {
  return encode_list_object(items, table, kObjectListChain);
}

// Takes a finished class record instead of a chain, but keeps the layout of begin_object(). All
// keys go in before the values: {"a": 1, "b": 2} in a fresh table gives object 1, class 2, keys 3
// and 4, values 5 and 6. Keys and values are matched by position, so both loops must follow the
// same order.
Result<PlistUID> encode_dictionary(const Dict& dict, ObjectTable& table, plist::Value class_record) {
  const PlistUID n = table.append(Value(plist::Dictionary{}));
  table.append(std::move(class_record));
  plist::Array keys;
  keys.items.reserve(dict.size());
  for (const std::string& key : dict.keys()) keys.items.push_back(uid_value(table.append(Value(plist::String{key}))));
  plist::Array values;
  values.items.reserve(dict.size());
  for (const Dynamic& v : dict.values()) values.items.push_back(uid_value(TRY(encode_archive_value(v, table))));
  plist::Dictionary object = object_start(n);
  object.add(std::string(words::kKeysKey), Value(std::move(keys)));
  object.add(std::string(words::kElementsKey), Value(std::move(values)));
  table.set(n, Value(std::move(object)));
  return n;
}

Bytes uuid_bytes(const std::array<std::uint8_t, 16>& uuid) { return Bytes(uuid.begin(), uuid.end()); }

// Starts a new table for each archive, so UIDs have no meaning outside it. The root is usually
// entry 1, as it is the first to be appended.
Result<plist::Value> build_archive(const Dynamic& value) {
  ObjectTable table;
  const PlistUID root = TRY(encode_archive_value(value, table));
  plist::Dictionary top;
  top.add(std::string(words::kRootKey), uid_value(root));
  plist::Dictionary archive;
  archive.add(std::string(words::kArchiverKey), Value(plist::String{std::string(words::kArchiverName)}));
  archive.add(std::string(words::kVersionKey), Value(plist::Integer::from_unsigned(words::kArchiveVersion)));
  archive.add(std::string(words::kTopKey), Value(std::move(top)));
  // The table is handed over last, after the root and everything below it have been added.
  archive.add(std::string(words::kObjectsKey), Value(table.release()));
  return Value(std::move(archive));
}

Result<Bytes> encode_binary_plist(const plist::Value& value) {
  return plist::encode(value, plist::EncodeOptions{plist::Format::kBinary, "", "1.0", plist::XmlStyle::kIndent});
}

// A value without an encoder, however deeply nested, fails in the first step, before any bytes are
// produced.
Result<Bytes> archive(const Dynamic& value) {
  const plist::Value dict = TRY(build_archive(value));
  return encode_binary_plist(dict);
}

}  // namespace tobrin::device::dtx
