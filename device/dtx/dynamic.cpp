#include "device/dtx/dynamic.h"

#include <algorithm>
#include <array>

namespace tobrin::device::dtx {

Dict Dict::of_unique(std::vector<std::string> keys, List values) {
  const std::size_t n = std::min(keys.size(), values.size());
  keys.resize(n);
  values.resize(n);
  Dict d;
  d.keys_ = std::move(keys);
  d.values_ = std::move(values);
  return d;
}

void Dict::add(std::string key, Dynamic value) {
  keys_.push_back(std::move(key));
  values_.push_back(std::move(value));
}

void Dict::set(std::string key, Dynamic value) {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) {
      values_[i] = std::move(value);
      return;
    }
  }
  add(std::move(key), std::move(value));
}

const Dynamic* Dict::find(std::string_view key) const {
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return &values_[i];
  }
  return nullptr;
}

void Dict::reserve(std::size_t n) {
  keys_.reserve(n);
  values_.reserve(n);
}

bool operator==(const Dict& a, const Dict& b) { return a.keys_ == b.keys_ && a.values_ == b.values_; }
bool operator==(const ArchiveArray& a, const ArchiveArray& b) { return a.Values == b.Values; }
bool operator==(const ArchiveValueList& a, const ArchiveValueList& b) { return a.Values == b.Values; }
bool operator==(const ArchiveObjectList& a, const ArchiveObjectList& b) { return a.Objects == b.Objects; }

std::string_view kind_name(Dynamic::Kind kind) {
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
