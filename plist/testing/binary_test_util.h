// Helpers for tests that build binary documents by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <bit>

#include "base/bytes.h"
#include "plist/value.h"
#include "testing/test_util/hex.h"

namespace tobrin::plist::testing {

using test_util::hex;

struct Trailer {
  std::uint8_t offset_size = 1;
  std::uint8_t ref_size = 1;
  std::uint64_t num_objects = 0;
  std::uint64_t top = 0;
  std::uint64_t table_offset = 0;
};

inline void append_trailer(Bytes& doc, const Trailer& t) {
  Bytes tr(32, 0);
  tr[6] = t.offset_size;
  tr[7] = t.ref_size;
  store_be(tr.data() + 8, t.num_objects, 8);
  store_be(tr.data() + 16, t.top, 8);
  store_be(tr.data() + 24, t.table_offset, 8);
  append(doc, tr);
}

// "bplist00", the objects (each one's bytes in `objects`), an offset table of
// `offset_size`-byte entries and a trailer.
inline Bytes make_doc(const std::vector<Bytes>& objects, std::uint8_t offset_size = 1, std::uint8_t ref_size = 1,
                      std::uint64_t top = 0) {
  Bytes doc = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint64_t> offsets;
  for (const Bytes& o : objects) {
    offsets.push_back(doc.size());
    append(doc, o);
  }
  const std::uint64_t table = doc.size();
  for (std::uint64_t off : offsets) {
    Bytes entry(offset_size, 0);
    const std::size_t low = offset_size > 8 ? 8 : offset_size;
    store_be(entry.data() + offset_size - low, off, low);
    append(doc, entry);
  }
  append_trailer(doc, Trailer{offset_size, ref_size, objects.size(), top, table});
  return doc;
}

// Equality of trees, with reals compared by bit pattern (NaN equals itself).
// loose: a signed node holding a non-negative value equals the unsigned one
// (that is how such a node reads back), and dates may differ by up to a
// microsecond (a date is a double of seconds in the binary form), and
// dictionary keys may come in any order.
inline bool same(const Value& a, const Value& b, bool loose = false) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kDictionary: {
      const auto& x = a.as<Dictionary>();
      const auto& y = b.as<Dictionary>();
      if (loose) {  // writers sort keys, so order is not content
        if (x.size() != y.size()) return false;
        for (std::size_t i = 0; i < x.size(); ++i) {
          const Value* other = y.find(x.entries[i].key);
          if (other == nullptr || !same(x.entries[i].value, *other, loose)) return false;
        }
        return true;
      }
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (x.entries[i].key != y.entries[i].key || !same(x.entries[i].value, y.entries[i].value, loose)) return false;
      }
      return true;
    }
    case Value::Kind::kArray: {
      const auto& x = a.as<Array>().items;
      const auto& y = b.as<Array>().items;
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!same(x[i], y[i], loose)) return false;
      }
      return true;
    }
    case Value::Kind::kReal:
      return a.as<Real>().wide == b.as<Real>().wide &&
             std::bit_cast<std::uint64_t>(a.as<Real>().value) == std::bit_cast<std::uint64_t>(b.as<Real>().value);
    case Value::Kind::kString: return a.as<String>() == b.as<String>();
    case Value::Kind::kInteger: {
      Integer x = a.as<Integer>(), y = b.as<Integer>();
      if (loose) {
        x.is_signed = x.as_signed() < 0;
        y.is_signed = y.as_signed() < 0;
      }
      return x == y;
    }
    case Value::Kind::kBoolean: return a.as<Boolean>() == b.as<Boolean>();
    case Value::Kind::kUid: return a.as<Uid>() == b.as<Uid>();
    case Value::Kind::kData: return a.as<Data>() == b.as<Data>();
    case Value::Kind::kDate: {
      if (!loose) return a.as<Date>() == b.as<Date>();
      const auto d = a.as<Date>().instant - b.as<Date>().instant;
      return d.count() >= -1000 && d.count() <= 1000;
    }
  }
  return false;
}

}  // namespace tobrin::plist::testing
