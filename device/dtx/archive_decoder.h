// Keyed-archive decoder: the bytes of a keyed archive (any property-list
// form) to its root values.
//
// References are resolved by recursion into the object table, each
// reference afresh. Arrays and sets become lists, the two dictionary classes
// dictionaries, the data and string classes their member as stored; every
// other class goes through a registry of class names (14 entries: the six
// tap messages, the cluster info, NSError, NSDate, NSNull, NSData, NSValue,
// NSUUID, XCTCapabilities). UID 0 decodes to whatever entry 0 holds ("$null").
//
// Errors: the property-list decoder's own; the header checks, in order
// (missing or wrong archiver, missing "$top", missing "$objects", missing or
// wrong version); unsupported entries, bad class references and classes
// without a decoder; and every other failure as the unarchive error, which
// carries the description and the resolution path ("stack: ..."). Reference
// cycles, nesting past kMaxArchiveDepth and decoding more values or bytes of
// text and data than the budget allows (a graph of shared references grows
// exponentially) are unarchive errors too. The budget grows with the
// archive: kValuesPerEntry values per table entry (at least
// kMinValueBudget, at most kMaxDecodedValues) and kBytesPerInputByte bytes
// per archive byte (at least kMinByteBudget, at most kMaxDecodedBytes).
// No exception leaves unarchive().
//
// A data value of at least kMovedDataBytes whose entry nothing else in the
// archive refers to is moved out of the decoded property list, not copied.
//
// Archives of plain entries in binary form are resolved straight from the
// document (archive_view.h), with the same values.
//
// Pure; reentrant (the registry is built once, then only read).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "device/dtx/dynamic.h"
#include "plist/keyed_archive.h"
#include "plist/value.h"

namespace tobrin::device::dtx {

inline constexpr std::size_t kMaxArchiveDepth = 512;
inline constexpr std::size_t kValuesPerEntry = 256;
inline constexpr std::size_t kMinValueBudget = std::size_t{1} << 16;
inline constexpr std::size_t kMaxDecodedValues = std::size_t{1} << 22;
inline constexpr std::size_t kBytesPerInputByte = 16;
inline constexpr std::size_t kMinByteBudget = std::size_t{16} << 20;
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;
inline constexpr std::size_t kMovedDataBytes = 64 * 1024;

// The root values: one for a "root" top, else one per "$0", "$1", ...
// With `held`, a root that is data of kMovedDataBytes or more may be left
// empty, its bytes' place in `bytes` set in *held (see archive_view.h).
[[nodiscard]] Result<List> unarchive(ByteView bytes, ByteView* held = nullptr);
// The same through the property-list tree always (tests hold the direct
// path against it).
[[nodiscard]] Result<List> unarchive_tree(ByteView bytes);

// Runs one decode for the object decoders: table access, failures and
// nested dictionaries. Only unarchive() makes one.
class ArchiveReader {
 public:
  const plist::Array& table() const { return table_; }
  // The entry a UID member names; fails unless `value` is a UID in range.
  const plist::Value& referenced(const plist::Value* value, std::string_view member);
  // Ends the whole decode with the unarchive error.
  [[noreturn]] void fail(std::string description);
  // The dictionary form of an object entry. Errors that the decoder returns
  // (unsupported entry, bad class reference, no decoder) come back here;
  // other failures end the decode.
  Result<Dict> decode_dictionary(const plist::Dictionary& object);
  // The bytes of `data`, a value inside the entry being resolved.
  Bytes data_of(const plist::Data& data);

  // Internal: the resolver. `archive` is the decoded archive that holds `table`.
  ArchiveReader(const plist::Value& archive, plist::Array& table, std::size_t archive_bytes);
  List resolve_list(const plist::Value& uids, std::string_view member);
  Dynamic resolve(PlistUID uid);

 private:
  Dynamic resolve_object(const plist::Dictionary& object, std::uint64_t entry);
  Dict dictionary_of(const plist::Dictionary& object);
  std::string path_text() const;
  void count(std::size_t values, std::size_t bytes);
  Bytes data_in(const plist::Data& data, std::uint64_t entry);
  bool referred_once(std::uint64_t entry);

  const plist::Value& archive_;
  plist::Array& table_;  // the reader's own decoded copy: data may be moved out of it
  plist::KeyedArchive keyed_;  // over table_
  std::vector<std::uint32_t> references_;  // by entry, counted on first need
  std::vector<std::uint64_t> path_;        // entries being resolved, outermost first
  std::vector<bool> in_progress_;          // by entry: on the path now
  std::size_t values_ = 0;
  std::size_t bytes_ = 0;
  std::size_t value_budget_;
  std::size_t byte_budget_;
};

// Registry entry: (object dictionary, reader) -> value. Fails only through
// ArchiveReader::fail.
using ObjectDecoder = Dynamic (*)(const plist::Dictionary& object, ArchiveReader& reader);
const std::map<std::string, ObjectDecoder, std::less<>>& archive_decoders();

}  // namespace tobrin::device::dtx
