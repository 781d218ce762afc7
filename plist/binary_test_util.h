// Helpers for tests that build binary documents by hand.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace tobrin::plist::testing {

// Builds binary property lists byte by byte so that tests control each field, even inconsistent
// ones, since nothing here validates. hex turns digit pairs into bytes, skips other characters and
// drops a last digit without a partner. make_doc appends the header and the objects, noting where
// each one starts, then writes those offsets as the table, and append_trailer closes the document
// with big-endian fields.
inline Bytes hex(const std::string& s) {
  Bytes out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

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
    // An offset has at most eight significant bytes, so a wider entry keeps leading zeros: with
    // offset_size 16, low is 8 and the value fills bytes 8 to 15.
    const std::size_t low = offset_size > 8 ? 8 : offset_size;
    store_be(entry.data() + offset_size - low, off, low);
    append(doc, entry);
  }
  append_trailer(doc, Trailer{offset_size, ref_size, objects.size(), top, table});
  return doc;
}

}  // namespace tobrin::plist::testing
