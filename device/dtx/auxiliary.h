// The auxiliary section of a DTX message: the method arguments, an ordered
// list of typed key/value entries. The host writes three value types (bytes,
// unsigned 32-bit, the empty key); the parser reads five (also text and
// unsigned 64-bit).
//
// Wire form (little-endian): per entry a key and a value, each a 32-bit type
// word and its bytes: 1 text and 2 bytes (length, then the bytes), 3 four
// bytes, 6 eight bytes, 10 nothing. The host's keys are all type 10.
//
// A dictionary is built by one task and read afterwards; no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "device/dtx/dynamic.h"

namespace tobrin::device::dtx {

struct PrimitiveEntry {
  std::uint32_t keyType = 0;
  Dynamic key;  // absent for the empty key
  std::uint32_t valueType = 0;
  Dynamic value;  // text, bytes, uint32, uint64, or absent
};

class PrimitiveDictionary {
 public:
  // Appends the low 32 bits of v as an unsigned value (type 3).
  void add_int32(std::int64_t v);
  // Appends the bytes (type 2).
  void add_bytes(Bytes b);
  // Appends the keyed archive of v as bytes. A value the archiver refuses is
  // kept as the dictionary's error: to_bytes() then fails with it, so the
  // message cannot be sent without the argument.
  void add_archived_object(const Dynamic& v);

  // Parses the entry bytes. Never fails: a truncated entry or an unknown type
  // word ends the parse, and the entries before it stay.
  static PrimitiveDictionary parse(ByteView bytes);

  // The parsed argument values in order (empty for a built dictionary).
  const List& arguments() const { return values_; }
  const std::vector<std::uint32_t>& value_types() const { return value_types_; }
  const std::vector<PrimitiveEntry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty() && !error_; }

  // The wire form; fails for a key that is not the empty key, a value type
  // other than 2, 3 and 10, or a refused archive argument.
  [[nodiscard]] Result<Bytes> to_bytes() const;
  // "[" + one piece per parsed value + "]"; "[]" for a built dictionary.
  std::string text() const;

 private:
  std::vector<PrimitiveEntry> entries_;
  List values_;
  std::vector<std::uint32_t> value_types_;
  std::optional<Error> error_;
};

}  // namespace tobrin::device::dtx
