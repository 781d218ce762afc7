// Random access to the objects of a binary property list ("bplist0"),
// without building a value tree: a reader that needs a few paths through a
// large document asks for the objects on them by reference.
//
// open() checks the header, the trailer and every offset-table entry as
// read_binary does; object() checks one object (its reference, its offset,
// its marker and that its payload or reference list lies inside the object
// area) and fails with the same kind of error (Malformed) naming what is
// wrong. The view never follows references by itself, so it cannot loop; a
// reader that descends must refuse a container it is already inside (the
// object's offset identifies it) and bound its depth.
//
// The view borrows the document, which must outlive it.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "plist/binary_format.h"

namespace tobrin::plist {

struct BinaryObject {
  enum class Type : std::uint8_t {
    kBoolean, kInteger, kReal, kDate, kData, kText, kWideText, kUid, kArray, kDictionary,
  };
  Type type = Type::kBoolean;
  std::uint64_t offset = 0;  // of the marker: the object's identity
  std::uint64_t start = 0;   // of the payload or the reference list
  // Bytes of data or text, UTF-16 units of wide text, elements of an array,
  // entries of a dictionary.
  std::uint64_t count = 0;
  // kBoolean: 0 or 1. kInteger: the low 64 bits (two's complement when
  // `negative`). kReal: the double's bits (a float widened). kUid: its value.
  // kDate: the double's bits of seconds since 2001.
  std::uint64_t bits = 0;
  bool negative = false;  // kInteger: the value is signed and below zero
  bool wide = false;      // kReal: written as 64 bits

  bool is_container() const { return type == Type::kArray || type == Type::kDictionary; }
  bool is_text() const { return type == Type::kText || type == Type::kWideText; }
  double real() const;
};

class BinaryView {
 public:
  [[nodiscard]] static Result<BinaryView> open(ByteView doc);

  std::uint64_t size() const { return count_; }  // objects in the offset table
  std::uint64_t top() const { return top_; }
  std::uint64_t reference_width() const { return ref_width_; }

  [[nodiscard]] Result<BinaryObject> object(std::uint64_t ref) const;
  // object() for the common forms (a number, UID or boolean of up to 8
  // bytes; text, data or a container with its count in the marker): true
  // with `o` set; false for the rest, which only object() reads and checks.
  [[gnu::always_inline]] bool common_object(std::uint64_t ref, BinaryObject& o) const;
  // The value of the UID object `ref` refers to, when it is one of up to 8
  // bytes: object() for the one form the lists of a keyed archive hold.
  [[gnu::always_inline]] bool common_uid(std::uint64_t ref, std::uint64_t& value) const {
    if (ref >= count_) return false;
    const std::uint64_t off = offset_of(ref);
    if (off < 8 || off >= table_) return false;
    const std::uint8_t* p = doc_.data() + off;
    const unsigned nibble = p[0] & 0x0F;
    if ((p[0] >> 4) != 0x8 || nibble > 7 || nibble + 1 > doc_.size() - off - 1) return false;
    value = load_short(p + 1, nibble + 1);
    return true;
  }
  // Reference i of an array (i < count); for a dictionary, keys are
  // references 0..count-1 and values count..2*count-1. Not range-checked:
  // object() checks it.
  [[gnu::always_inline]] std::uint64_t reference(const BinaryObject& container, std::uint64_t i) const {
    const std::uint8_t* p = doc_.data() + container.start + i * ref_width_;
    return ref_width_ <= 8 ? load_short(p, ref_width_) : load_width(p, ref_width_);
  }

  // The text as UTF-8 (one-byte text is Latin-1), appended to out.
  void append_text(const BinaryObject& text, std::string& out) const;
  // The bytes of data or one-byte text, inside the document.
  ByteView bytes(const BinaryObject& object) const;

 private:
  explicit BinaryView(ByteView doc) : doc_(doc) {}
  Result<void> read_trailer();
  // The low 64 bits of a big-endian number of a supported width.
  [[gnu::always_inline]] static std::uint64_t load_width(const std::uint8_t* p, std::uint64_t width) {
    return width == 16 ? binary_format::load_width(p + 8, 8) : binary_format::load_width(p, width);
  }
  // A number of 1 to 8 bytes at p, which lies before the trailer: the
  // eight bytes from p are inside the document, so one load serves every
  // width.
  [[gnu::always_inline]] static std::uint64_t load_short(const std::uint8_t* p, std::uint64_t width) {
    return load_word(p) >> (64 - 8 * width);
  }
  // Eight bytes big-endian in one load.
  [[gnu::always_inline]] static std::uint64_t load_word(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  [[gnu::always_inline]] std::uint64_t offset_of(std::uint64_t ref) const {
    const std::uint8_t* p = doc_.data() + table_ + ref * offset_width_;
    return offset_width_ <= 8 ? load_short(p, offset_width_) : load_width(p, offset_width_);
  }
  Result<BinaryObject> counted(BinaryObject o, std::uint64_t unit, std::string_view what) const;

  ByteView doc_;
  std::uint64_t offset_width_ = 0;
  std::uint64_t ref_width_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t top_ = 0;
  std::uint64_t table_ = 0;  // offset of the offset table: the object area ends here
};

inline bool BinaryView::common_object(std::uint64_t ref, BinaryObject& o) const {
  if (ref >= count_) return false;
  const std::uint64_t off = offset_of(ref);
  if (off < 8 || off >= table_) return false;
  const std::uint8_t* p = doc_.data() + off;
  const unsigned nibble = p[0] & 0x0F;
  o.offset = off;
  o.start = off + 1;
  o.count = 0;
  o.negative = false;
  o.wide = false;
  // `width` payload bytes after the marker, inside the document.
  auto fits = [&](std::uint64_t width) { return width <= doc_.size() - off - 1; };
  // `count` units of `unit` bytes after the marker, inside the object area.
  auto counted = [&](BinaryObject::Type type, std::uint64_t unit) {
    if (nibble == 15 || nibble * unit > table_ - off - 1) return false;
    o.type = type;
    o.count = nibble;
    return true;
  };
  switch (p[0] >> 4) {
    case 0x0:
      if (nibble != 0x8 && nibble != 0x9) return false;
      o.type = BinaryObject::Type::kBoolean;
      o.bits = nibble == 0x9;
      return true;
    case 0x1: {
      if (nibble > 3 || !fits(std::uint64_t{1} << nibble)) return false;
      const std::uint64_t width = std::uint64_t{1} << nibble;
      o.type = BinaryObject::Type::kInteger;
      o.bits = load_short(p + 1, width);
      o.negative = width == 8 && (p[1] & 0x80) != 0;
      return true;
    }
    case 0x2:
      if (nibble != 3 || !fits(8)) return false;
      o.type = BinaryObject::Type::kReal;
      o.bits = load_word(p + 1);
      o.wide = true;
      return true;
    case 0x8:
      if (nibble > 7 || !fits(nibble + 1)) return false;
      o.type = BinaryObject::Type::kUid;
      o.bits = load_short(p + 1, nibble + 1);
      return true;
    case 0x4: return counted(BinaryObject::Type::kData, 1);
    case 0x5: return counted(BinaryObject::Type::kText, 1);
    case 0x6: return counted(BinaryObject::Type::kWideText, 2);
    case 0xA: return ref_width_ <= 8 && counted(BinaryObject::Type::kArray, ref_width_);
    case 0xD: return ref_width_ <= 8 && counted(BinaryObject::Type::kDictionary, 2 * ref_width_);
    default: return false;
  }
}

}  // namespace tobrin::plist
