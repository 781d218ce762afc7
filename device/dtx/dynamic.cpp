/*
 * Keeps a dictionary as a key list and a value list in step, value i under key i, and names the
 * kinds of dynamic values. Several dictionaries may point at one key list; every change of keys
 * goes through own_keys(), which first makes a private copy where needed. Lookups scan the keys in
 * order, and equality depends on that order too.
 */
#include "device/dtx/dynamic.h"

#include <algorithm>
#include <array>

namespace tobrin::device::dtx {

Dict Dict::of_unique(Keys keys, List values) {
  const std::size_t n = std::min(keys.size(), values.size());
  keys.resize(n);
  values.resize(n);
  Dict d;
  d.keys_ = std::make_shared<Keys>(std::move(keys));
  d.own_ = true;
  d.values_ = std::move(values);
  return d;
}

Dict Dict::of_unique(std::shared_ptr<const Keys> keys, List values) {
  // Sharing works only when the whole key list is used. With fewer values the keys are copied and
  // cut; with no list the result is empty and the values are dropped.
  if (!keys || values.size() < keys->size()) return of_unique(keys ? *keys : Keys(), std::move(values));
  values.resize(keys->size());
  Dict d;
  d.keys_ = std::move(keys);
  d.values_ = std::move(values);
  return d;
}

const Dict::Keys& Dict::keys() const {
  // Static, so the returned reference stays valid for a dictionary without a key list.
  static const Keys kNone;
  return keys_ ? *keys_ : kNone;
}

// The keys for a change: made when there are none, copied when shared or
// given by a caller.
Dict::Keys& Dict::own_keys() {
  // A caller's list is copied even when this is its last holder: the object may have been created
  // const, and changing it through the cast below would be undefined.
  if (!keys_ || !own_ || keys_.use_count() > 1) {
    keys_ = keys_ ? std::make_shared<Keys>(*keys_) : std::make_shared<Keys>();
    own_ = true;
  }
  return const_cast<Keys&>(*keys_);  // made above as a non-const object, owned alone
}

void Dict::add(std::string key, Dynamic value) {
  own_keys().push_back(std::move(key));
  values_.push_back(std::move(value));
}

void Dict::set(std::string key, Dynamic value) {
  const Keys& k = keys();
  for (std::size_t i = 0; i < k.size(); ++i) {
    if (k[i] == key) {
      values_[i] = std::move(value);
      return;
    }
  }
  // add() may replace the list that k refers to, so k must not be used after this.
  add(std::move(key), std::move(value));
}

const Dynamic* Dict::find(std::string_view key) const {
  const Keys& k = keys();
  for (std::size_t i = 0; i < k.size(); ++i) {
    // Points into values_, so a later add() or reserve() can leave it dangling.
    if (k[i] == key) return &values_[i];
  }
  return nullptr;
}

void Dict::reserve(std::size_t n) {
  // Counts as a change of keys: a shared list is copied here, even if nothing is added later.
  own_keys().reserve(n);
  values_.reserve(n);
}

bool operator==(const Dict& a, const Dict& b) { return a.keys() == b.keys() && a.values_ == b.values_; }
bool operator==(const ArchiveArray& a, const ArchiveArray& b) { return a.Values == b.Values; }
bool operator==(const ArchiveValueList& a, const ArchiveValueList& b) { return a.Values == b.Values; }
bool operator==(const ArchiveObjectList& a, const ArchiveObjectList& b) { return a.Objects == b.Objects; }

std::string_view kind_name(Dynamic::Kind kind) {
  // Indexed by Kind, so the order must match the enum and the variant: index 12 is kUid and
  // "PlistUID". The size comes from the variant, so a forgotten name compiles and leaves an empty
  // one at the end.
  static constexpr std::array<std::string_view, std::variant_size_v<Dynamic::Variant>> kNames = {
      "absent",
      "bool",
      "int32",
      "int64",
      "uint32",
      "uint64",
      "float32",
      "float64",
      "string",
      "bytes",
      "list",
      "dictionary",
      "PlistUID",
      "string list",
      "NSError",
      "NSDate",
      "NSUUID",
      "NSURL",
      "NSValue",
      "NSNull",
      "ArchiveArray",
      "ArchiveValueList",
      "ArchiveObjectList",
      "ArchiveDictionary",
      "TapMessage",
      "ClusterInfo",
      "XCTestConfiguration",
      "XCTCapabilities",
      "XCTTestIdentifier",
      "XCTTestIdentifierSet",
      "TestIdentifierSelection",
  };
  return kNames[static_cast<std::size_t>(kind)];
}

std::string_view Dynamic::type_name() const { return kind_name(kind()); }

}  // namespace tobrin::device::dtx
