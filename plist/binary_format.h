// Internal to the binary readers: the document's frame (header, trailer) and
// its big-endian numbers of a field's width.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::plist::binary_format {

inline constexpr std::size_t kHeaderSize = 8;
inline constexpr std::size_t kTrailerSize = 32;
inline constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

struct Trailer {
  std::uint64_t offset_width = 0;
  std::uint64_t ref_width = 0;
  std::uint64_t count = 0;
  std::uint64_t top = 0;
  std::uint64_t table = 0;  // offset of the offset table
  std::uint64_t start = 0;  // offset of the trailer itself
};

// What is wrong with the document's frame, or empty when it has a header and
// a trailer to read.
inline std::string_view frame_fault(ByteView doc) {
  if (doc.size() < kHeaderSize + kTrailerSize) return "document too short";
  if (std::memcmp(doc.data(), "bplist0", 7) != 0) return "not a binary property list";
  return {};
}

// The trailer's fields, unchecked; the frame must have passed frame_fault.
inline Trailer read_trailer(ByteView doc) {
  const std::uint8_t* t = doc.data() + doc.size() - kTrailerSize;
  return {t[6], t[7], load_be(t + 8, 8), load_be(t + 16, 8), load_be(t + 24, 8), doc.size() - kTrailerSize};
}

// Big-endian load of 1..8 bytes, with the common widths unrolled.
[[gnu::always_inline]] inline std::uint64_t load_width(const std::uint8_t* p, std::uint64_t width) {
  switch (width) {
    case 1: return p[0];
    case 2: return static_cast<std::uint64_t>(p[0]) << 8 | p[1];
    case 4: return load_be<std::uint32_t>(p);
    case 8: return load_be<std::uint64_t>(p);
    default: return load_be(p, width);
  }
}

}  // namespace tobrin::plist::binary_format
