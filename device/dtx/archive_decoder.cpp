#include "device/dtx/archive_decoder.h"

#include <algorithm>
#include <new>
#include <numeric>

#include "device/dtx/archive_view.h"
#include "device/dtx/dtx_words.h"
#include "device/dtx/record_decoders.h"
#include "device/dtx/value_text.h"
#include "device/dtx/xctest.h"
#include "plist/plist.h"

namespace tobrin::device::dtx {
namespace {

// Unwinds the whole decode; unarchive() turns it into the unarchive error.
struct UnexpectedFailure {
  std::string description;
  std::string path;
};

// An error the decoder returns (not an unexpected failure): object decoders
// may catch it through ArchiveReader::decode_dictionary.
struct ReturnedError {
  Error error;
};

constexpr ErrorKind kDecodeKind = ErrorKind::kMalformed;

std::string short_text(const plist::Value& v) {
  using K = plist::Value::Kind;
  switch (v.kind()) {
    case K::kUid: return "UID(" + std::to_string(v.as<plist::Uid>().value) + ")";
    case K::kString: return "\"" + v.as<plist::String>().value.substr(0, 64) + "\"";
    case K::kInteger: {
      const auto& i = v.as<plist::Integer>();
      return i.is_signed ? std::to_string(i.as_signed()) : std::to_string(i.value);
    }
    case K::kArray: return std::to_string(v.as<plist::Array>().items.size()) + " items";
    case K::kDictionary: return std::to_string(v.as<plist::Dictionary>().size()) + " keys";
    default: return std::string(v.type_name());
  }
}

Error header_error(std::string text) { return Error("keyed archive: " + std::move(text), kDecodeKind); }

Result<void> check_archive_header(const plist::Dictionary& archive) {
  const plist::Value* archiver = archive.find(words::kArchiverKey);
  if (archiver == nullptr) return fail(header_error("missing \"" + std::string(words::kArchiverKey) + "\""));
  const auto* name = archiver->get_if<plist::String>();
  if (name == nullptr || name->value != words::kArchiverName) return fail(header_error("unsupported archiver"));
  if (archive.find(words::kTopKey) == nullptr) {
    return fail(header_error("missing \"" + std::string(words::kTopKey) + "\""));
  }
  if (archive.find(words::kObjectsKey) == nullptr) {
    return fail(header_error("missing \"" + std::string(words::kObjectsKey) + "\""));
  }
  const plist::Value* version = archive.find(words::kVersionKey);
  if (version == nullptr) return fail(header_error("missing \"" + std::string(words::kVersionKey) + "\""));
  const auto* number = version->get_if<plist::Integer>();
  if (number == nullptr || number->is_signed || number->value != words::kArchiveVersion) {
    return fail(header_error("unsupported archive version"));
  }
  return {};
}

bool is_array_class(std::string_view n) {
  return n == words::kArrayClass || n == words::kMutableArrayClass || n == words::kSetClass ||
         n == words::kMutableSetClass;
}
bool is_dictionary_class(std::string_view n) {
  return n == words::kDictionaryClass || n == words::kMutableDictionaryClass;
}

// A member stored inline, handed on as it is.
Dynamic inline_value(const plist::Value& v) {
  using K = plist::Value::Kind;
  switch (v.kind()) {
    case K::kInteger: {
      const auto& i = v.as<plist::Integer>();
      if (i.is_signed) return Dynamic(i.as_signed());
      return Dynamic(i.value);
    }
    case K::kReal: {
      const auto& r = v.as<plist::Real>();
      if (r.wide) return Dynamic(r.value);
      return Dynamic(static_cast<float>(r.value));
    }
    case K::kBoolean: return Dynamic(v.as<plist::Boolean>().value);
    case K::kString: return Dynamic(v.as<plist::String>().value);
    case K::kData: return Dynamic(v.as<plist::Data>().value);
    case K::kUid: return Dynamic(v.as<plist::Uid>());
    case K::kDate: return Dynamic(NSDate::in_local_zone(v.as<plist::Date>().instant));
    case K::kArray: {
      List out;
      for (const auto& item : v.as<plist::Array>().items) out.push_back(inline_value(item));
      return Dynamic(std::move(out));
    }
    case K::kDictionary: {
      const auto& d = v.as<plist::Dictionary>();
      Dict out;
      for (std::size_t i = 0; i < d.size(); ++i) out.set(d.entries[i].key, inline_value(d.entries[i].value));
      return Dynamic(std::move(out));
    }
  }
  return Dynamic();
}

List resolve_root(const plist::Dictionary& top, ArchiveReader& reader) {
  if (const plist::Value* root = top.find(words::kRootKey)) {
    const auto* uid = root->get_if<plist::Uid>();
    if (uid == nullptr) reader.fail("\"$top\" root is " + std::string(root->type_name()) + ", not a UID");
    List out;
    out.push_back(reader.resolve(*uid));
    return out;
  }
  List out;
  out.reserve(top.size());
  for (std::size_t i = 0; i < top.size(); ++i) {
    const std::string key = "$" + std::to_string(i);
    const plist::Value* v = top.find(key);
    if (v == nullptr) reader.fail("\"$top\" has no \"" + key + "\"");
    const auto* uid = v->get_if<plist::Uid>();
    if (uid == nullptr) reader.fail("\"$top\" " + key + " is " + std::string(v->type_name()) + ", not a UID");
    out.push_back(reader.resolve(*uid));
  }
  return out;
}

Error unarchive_error(const UnexpectedFailure& f) {
  return Error("keyed archive: unarchive failed: " + f.description + "; stack: " + f.path, kDecodeKind);
}

List decode_archive(ByteView bytes) {
  auto decoded = plist::decode_plist(bytes);
  if (!decoded) throw ReturnedError{std::move(decoded).error()};
  auto* archive = decoded->get_if<plist::Dictionary>();
  if (archive == nullptr) {
    throw UnexpectedFailure{"the archive is " + std::string(decoded->type_name()) + ", not a dictionary", "root"};
  }
  if (auto ok = check_archive_header(*archive); !ok) throw ReturnedError{std::move(ok).error()};
  auto* table = archive->find(words::kObjectsKey)->get_if<plist::Array>();
  if (table == nullptr) throw UnexpectedFailure{"\"$objects\" is not a list", "root"};
  const auto* top = archive->find(words::kTopKey)->get_if<plist::Dictionary>();
  if (top == nullptr) throw UnexpectedFailure{"\"$top\" is not a dictionary", "root"};
  ArchiveReader reader(*decoded, *table, bytes.size());
  return resolve_root(*top, reader);
}

}  // namespace

Result<List> unarchive(ByteView bytes, ByteView* held) {
  if (auto plain = unarchive_plain(bytes, held)) return std::move(*plain);
  return unarchive_tree(bytes);
}

Result<List> unarchive_tree(ByteView bytes) {
  archive_decoders();
  try {
    return decode_archive(bytes);
  } catch (const ReturnedError& e) {
    return fail(e.error);
  } catch (const UnexpectedFailure& f) {
    return fail(unarchive_error(f));
  } catch (const std::bad_alloc&) {
    return fail(unarchive_error({"out of memory", "unknown"}));
  } catch (const std::exception& e) {
    return fail(unarchive_error({e.what(), "unknown"}));
  }
}

void ArchiveReader::fail(std::string description) { throw UnexpectedFailure{std::move(description), path_text()}; }

std::string ArchiveReader::path_text() const {
  std::string out = "root";
  for (std::uint64_t entry : path_) {
    out += " > entry " + std::to_string(entry);
    // The class name, when the entry has a readable one.
    const auto* object = table_.items[entry].get_if<plist::Dictionary>();
    const plist::Dictionary* record = object ? keyed_.dictionary(object->find(words::kClassKey)) : nullptr;
    const plist::Value* name = record ? record->find(words::kClassNameKey) : nullptr;
    if (name != nullptr && name->is<plist::String>()) out += " (" + name->as<plist::String>().value + ")";
  }
  return out;
}

ArchiveReader::ArchiveReader(const plist::Value& archive, plist::Array& table, std::size_t archive_bytes)
    : archive_(archive),
      table_(table),
      keyed_(table),
      value_budget_(std::clamp(table.items.size() * kValuesPerEntry, kMinValueBudget, kMaxDecodedValues)),
      byte_budget_(std::clamp(archive_bytes * kBytesPerInputByte, kMinByteBudget, kMaxDecodedBytes)) {}

void ArchiveReader::count(std::size_t values, std::size_t bytes) {
  values_ += values;
  bytes_ += bytes;
  if (values_ > value_budget_) fail("more than " + std::to_string(value_budget_) + " values decoded");
  if (bytes_ > byte_budget_) fail("more than " + std::to_string(byte_budget_) + " bytes of text and data decoded");
}

const plist::Value& ArchiveReader::referenced(const plist::Value* value, std::string_view member) {
  if (const plist::Value* entry = keyed_.referenced(value)) return *entry;
  if (value == nullptr) fail("member \"" + std::string(member) + "\" is missing");
  const auto* uid = value->get_if<plist::Uid>();
  if (uid == nullptr) {
    fail("member \"" + std::string(member) + "\" is " + std::string(value->type_name()) + ", not a UID");
  }
  fail("member \"" + std::string(member) + "\" refers to UID " + std::to_string(uid->value) +
       " beyond the object table (" + std::to_string(table_.items.size()) + " entries)");
}

List ArchiveReader::resolve_list(const plist::Value& uids, std::string_view member) {
  const auto* list = uids.get_if<plist::Array>();
  if (list == nullptr) fail("member \"" + std::string(member) + "\" is " + std::string(uids.type_name()) + ", not a list");
  for (const plist::Value& item : list->items) {
    if (!item.is<plist::Uid>()) {
      fail("member \"" + std::string(member) + "\" holds " + std::string(item.type_name()) + ", not a UID");
    }
  }
  List out;
  out.reserve(list->items.size());
  for (const plist::Value& item : list->items) out.push_back(resolve(item.as<plist::Uid>()));
  return out;
}

Dynamic ArchiveReader::resolve(PlistUID uid) {
  const plist::Value* found = keyed_.entry(uid.value);
  if (found == nullptr) {
    fail("UID " + std::to_string(uid.value) + " beyond the object table (" + std::to_string(table_.items.size()) +
         " entries)");
  }
  const plist::Value& entry = *found;
  using K = plist::Value::Kind;
  switch (entry.kind()) {
    case K::kInteger:
    case K::kReal:
    case K::kBoolean:
      count(1, 0);
      return inline_value(entry);
    case K::kString:
      count(1, entry.as<plist::String>().value.size());
      return Dynamic(entry.as<plist::String>().value);
    case K::kData:
      count(1, entry.as<plist::Data>().value.size());
      return Dynamic(data_in(entry.as<plist::Data>(), uid.value));
    case K::kDictionary: break;
    default:
      throw ReturnedError{Error("keyed archive: unsupported entry " + std::to_string(uid.value) + ": " +
                                    std::string(entry.type_name()) + " " + short_text(entry),
                                kDecodeKind)};
  }
  if (in_progress_.empty()) in_progress_.assign(table_.items.size(), false);
  if (in_progress_[uid.value]) fail("reference cycle through entry " + std::to_string(uid.value));
  if (path_.size() >= kMaxArchiveDepth) fail("objects nested deeper than " + std::to_string(kMaxArchiveDepth));
  count(1, 0);
  path_.push_back(uid.value);
  in_progress_[uid.value] = true;
  struct Leave {
    ArchiveReader& r;
    std::uint64_t entry;
    ~Leave() {
      r.in_progress_[entry] = false;
      r.path_.pop_back();
    }
  } leave{*this, uid.value};
  return resolve_object(entry.as<plist::Dictionary>(), uid.value);
}

Dynamic ArchiveReader::resolve_object(const plist::Dictionary& object, std::uint64_t entry) {
  // The class name, or nothing when "$class" is no UID (reported at the registry step).
  const std::string* name = nullptr;
  const plist::Value* cls = object.find(words::kClassKey);
  if (cls != nullptr && cls->is<plist::Uid>()) {
    const plist::Value& record = referenced(cls, words::kClassKey);
    const auto* rd = record.get_if<plist::Dictionary>();
    if (rd == nullptr) fail("class record of entry " + std::to_string(entry) + " is " + std::string(record.type_name()));
    const plist::Value* n = rd->find(words::kClassNameKey);
    if (n == nullptr || !n->is<plist::String>()) {
      fail("class record of entry " + std::to_string(entry) + " has no class name text");
    }
    name = &n->as<plist::String>().value;
  }
  if (name != nullptr) {
    if (is_array_class(*name)) {
      const plist::Value* elements = object.find(words::kElementsKey);
      if (elements == nullptr) fail("member \"" + std::string(words::kElementsKey) + "\" is missing");
      return Dynamic(resolve_list(*elements, words::kElementsKey));
    }
    if (is_dictionary_class(*name)) return Dynamic(dictionary_of(object));
    if (*name == words::kResolverDataClass || *name == words::kStringClass) {
      const plist::Value* member =
          object.find(*name == words::kStringClass ? words::kStringKey : words::kDataKey);
      if (member == nullptr) return Dynamic();
      if (const auto* data = member->get_if<plist::Data>()) {
        count(1, data->value.size());
        return Dynamic(data_in(*data, entry));
      }
      count(1, 0);
      return inline_value(*member);
    }
  }
  if (name == nullptr) {
    throw ReturnedError{Error("keyed archive: bad class reference in entry " + std::to_string(entry) + ": " +
                                  (cls == nullptr ? std::string("missing") : std::string(cls->type_name()) + " " + short_text(*cls)),
                              kDecodeKind)};
  }
  const auto& registry = archive_decoders();
  auto it = registry.find(*name);
  if (it == registry.end()) {
    throw ReturnedError{Error("keyed archive: no decoder for class \"" + *name + "\"", kDecodeKind)};
  }
  return it->second(object, *this);
}

Dict ArchiveReader::dictionary_of(const plist::Dictionary& object) {
  const plist::Value* key_uids = object.find(words::kKeysKey);
  if (key_uids == nullptr) fail("member \"" + std::string(words::kKeysKey) + "\" is missing");
  List keys = resolve_list(*key_uids, words::kKeysKey);
  const plist::Value* value_uids = object.find(words::kElementsKey);
  if (value_uids == nullptr) fail("member \"" + std::string(words::kElementsKey) + "\" is missing");
  List values = resolve_list(*value_uids, words::kElementsKey);
  if (values.size() < keys.size()) {
    fail(std::to_string(keys.size()) + " keys but " + std::to_string(values.size()) + " values");
  }
  const bool text_keys = !keys.empty() && keys.front().is<std::string>();
  std::vector<std::string> names;
  names.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (text_keys) {
      if (!keys[i].is<std::string>()) fail("key " + std::to_string(i) + " is " + std::string(keys[i].type_name()) + ", not text");
      names.push_back(std::move(*keys[i].get_if<std::string>()));
    } else {
      names.push_back(general_text(keys[i]));
    }
  }
  Dict out;
  out.reserve(names.size());
  constexpr std::size_t kLinearLimit = 16;
  if (names.size() <= kLinearLimit) {
    for (std::size_t i = 0; i < names.size(); ++i) out.set(std::move(names[i]), std::move(values[i]));
    return out;
  }
  // A later duplicate replaces the earlier value in place: positions sorted
  // by name (equal names stay in order) give each first position its last.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> by_name(names.size());
  std::iota(by_name.begin(), by_name.end(), std::size_t{0});
  std::stable_sort(by_name.begin(), by_name.end(), [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  std::vector<std::size_t> last(names.size(), kNone);
  for (std::size_t run = 0; run < by_name.size();) {
    std::size_t end = run + 1;
    while (end < by_name.size() && names[by_name[end]] == names[by_name[run]]) ++end;
    last[by_name[run]] = by_name[end - 1];
    run = end;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (last[i] != kNone) out.add(std::move(names[i]), std::move(values[last[i]]));
  }
  return out;
}

Bytes ArchiveReader::data_of(const plist::Data& data) {
  if (path_.empty()) return data.value;
  return data_in(data, path_.back());
}

Bytes ArchiveReader::data_in(const plist::Data& data, std::uint64_t entry) {
  if (data.value.size() < kMovedDataBytes || !referred_once(entry)) return data.value;
  // `data` lies in table_, which this reader may change.
  return std::move(const_cast<plist::Data&>(data).value);
}

bool ArchiveReader::referred_once(std::uint64_t entry) {
  if (references_.empty()) {
    references_.assign(table_.items.size(), 0);
    std::vector<const plist::Value*> pending{&archive_};
    while (!pending.empty()) {
      const plist::Value* v = pending.back();
      pending.pop_back();
      if (const auto* uid = v->get_if<plist::Uid>()) {
        if (uid->value < references_.size() && references_[uid->value] < 2) ++references_[uid->value];
      } else if (const auto* list = v->get_if<plist::Array>()) {
        for (const plist::Value& item : list->items) pending.push_back(&item);
      } else if (const auto* dict = v->get_if<plist::Dictionary>()) {
        for (const auto& e : *dict) pending.push_back(&e.value);
      }
    }
  }
  return entry < references_.size() && references_[entry] == 1;
}

Result<Dict> ArchiveReader::decode_dictionary(const plist::Dictionary& object) {
  try {
    return dictionary_of(object);
  } catch (ReturnedError& e) {
    return ::tobrin::fail(std::move(e.error));
  }
}

const std::map<std::string, ObjectDecoder, std::less<>>& archive_decoders() {
  static const std::map<std::string, ObjectDecoder, std::less<>> registry = [] {
    std::map<std::string, ObjectDecoder, std::less<>> r;
    for (std::string_view tap : words::kTapMessageClasses) r.emplace(tap, decode_tap_message);
    r.emplace(words::kClusterInfoClass, decode_cluster_info);
    r.emplace(words::kErrorClass, decode_ns_error);
    r.emplace(words::kDateClass, decode_ns_date);
    r.emplace(words::kNullClass, decode_ns_null);
    r.emplace(words::kRegistryDataClass, decode_data);
    r.emplace(words::kValueClass, decode_ns_value);
    r.emplace(words::kUuidClass, decode_ns_uuid);
    r.emplace(words::kCapabilitiesClass, decode_xct_capabilities);
    return r;
  }();
  return registry;
}

}  // namespace tobrin::device::dtx
