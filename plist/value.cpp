/*
 * Stores and looks up dictionary entries in a plain list, and names value kinds for messages.
 * Adding does not look for an existing key, so the lookup decides which duplicate counts.
 */
#include "plist/value.h"

namespace tobrin::plist {

void Dictionary::add(Key key, Value value) { entries.push_back(Entry{std::move(key), std::move(value)}); }

const Value* Dictionary::find(std::string_view key) const {
  // Searches from the back so that the last duplicate wins. The test comes before the decrement
  // takes effect, so an empty list ends at once without the unsigned index wrapping into use.
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entries[i].key == key) return &entries[i].value;
  }
  return nullptr;
}

Value* Dictionary::find(std::string_view key) {
  // The cast is valid because this overload runs only on a non-const dictionary.
  return const_cast<Value*>(static_cast<const Dictionary*>(this)->find(key));
}

std::vector<std::string> Dictionary::keys() const {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const Entry& e : entries) out.emplace_back(e.key.view());
  return out;
}

std::string_view kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kDictionary: return "dictionary";
    case Value::Kind::kArray: return "array";
    case Value::Kind::kString: return "string";
    case Value::Kind::kInteger: return "integer";
    case Value::Kind::kReal: return "real";
    case Value::Kind::kBoolean: return "boolean";
    case Value::Kind::kUid: return "UID";
    case Value::Kind::kData: return "data";
    case Value::Kind::kDate: return "date";
  }
  return "unknown";
}

std::string_view Value::type_name() const { return kind_name(kind()); }

}  // namespace tobrin::plist
