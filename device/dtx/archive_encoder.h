// Keyed-archive encoder: one dynamic value to the binary property list of the
// device platform's keyed archiver (a flat object table, "$null" at entry 0,
// the root at entry 1).
//
// Layout: entries are appended depth first, an object's own entry first,
// its class record right after it, then its fields; no entry is shared; a
// dictionary writes all its keys before all its values, in insertion order.
// Accepted: bool, int32, int64, uint64, float32, float64, string, bytes,
// lists, dictionaries, and the registered records (NSNull, NSUUID, NSURL,
// ArchiveArray, ArchiveValueList, ArchiveObjectList, ArchiveDictionary,
// StringList and the five XCTest records). Anything else (absent, uint32,
// PlistUID, NSDate, NSError, ...) fails with the no-encoder error, which
// names the type.
//
// Pure functions; reentrant (the registry is built once, then only read).
#pragma once

#include <map>
#include <span>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "device/dtx/dynamic.h"
#include "plist/value.h"

namespace tobrin::device::dtx {

// The object table being built. Entry 0 is "$null".
class ObjectTable {
 public:
  ObjectTable();
  std::size_t size() const { return entries_.size(); }
  // Appends one entry and returns its UID.
  PlistUID append(plist::Value entry);
  // Replaces the entry (an object filled after its fields were appended).
  void set(PlistUID uid, plist::Value entry) { entries_[uid.value] = std::move(entry); }
  const plist::Value& at(std::size_t i) const { return entries_[i]; }
  plist::Array release() { return plist::Array{std::move(entries_)}; }

 private:
  std::vector<plist::Value> entries_;
};

// Appends the entries of one record; returns the UID of its own entry. Called
// only with a value of the type it is registered for.
using ObjectEncoder = Result<PlistUID> (*)(const Dynamic& value, ObjectTable& table);

// The whole archive in binary property-list form.
[[nodiscard]] Result<Bytes> archive(const Dynamic& value);
// The four-entry archive dictionary before it is written.
[[nodiscard]] Result<plist::Value> build_archive(const Dynamic& value);
[[nodiscard]] Result<Bytes> encode_binary_plist(const plist::Value& value);

// Building blocks for object encoders.
[[nodiscard]] Result<PlistUID> encode_archive_value(const Dynamic& value, ObjectTable& table);
plist::Value make_class_record(std::span<const std::string_view> chain);
[[nodiscard]] Result<PlistUID> encode_array(const List& items, ObjectTable& table);
[[nodiscard]] Result<PlistUID> encode_value_list(const List& items, ObjectTable& table);
[[nodiscard]] Result<PlistUID> encode_object_list(const List& items, ObjectTable& table);
[[nodiscard]] Result<PlistUID> encode_dictionary(const Dict& dict, ObjectTable& table,
                                                 plist::Value class_record);
// Starts an object at the end of the table: reserves its entry and appends
// its class record. Returns the object's UID; the caller fills the object
// (starting with object_start()) and stores it with ObjectTable::set.
PlistUID begin_object(ObjectTable& table, std::span<const std::string_view> chain);
plist::Dictionary object_start(PlistUID object);
// A fresh 16-byte copy of a UUID's bytes.
Bytes uuid_bytes(const std::array<std::uint8_t, 16>& uuid);

// The registry: exact value type -> encoder (13 entries).
const std::map<Dynamic::Kind, ObjectEncoder>& archive_encoders();

}  // namespace tobrin::device::dtx
