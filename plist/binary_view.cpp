/*
 * Checks the frame of a binary property list once, then decodes single objects on demand. open
 * runs read_trailer, whose checked widths, count and table position the later bounds arithmetic
 * relies on. object turns a reference into a descriptor: fixed-width values are loaded into bits,
 * while counted gives the payload's start and its length in units. append_text and bytes read the
 * document through such a descriptor without checking it again, so it must come from object of the
 * same view.
 */
#include "plist/binary_view.h"

#include <fmt/format.h>

#include <cstring>

#include "plist/binary_utf.h"

namespace tobrin::plist {

namespace {

using binary_format::kAllOnes;
using binary_format::kHeaderSize;

Error fault(std::string message) { return Error("binary property list: " + std::move(message), ErrorKind::kMalformed); }

bool supported_width(std::uint64_t w) { return (w >= 1 && w <= 8) || w == 16; }

}  // namespace

double BinaryObject::real() const {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

Result<BinaryView> BinaryView::open(ByteView doc) {
  BinaryView v(doc);
  TRY(v.read_trailer());
  return v;
}

Result<void> BinaryView::read_trailer() {
  if (auto f = binary_format::frame_fault(doc_); !f.empty()) return fail(fault(std::string(f)));
  const binary_format::Trailer t = binary_format::read_trailer(doc_);
  offset_width_ = t.offset_width;
  ref_width_ = t.ref_width;
  count_ = t.count;
  top_ = t.top;
  table_ = t.table;
  const std::uint64_t trailer = t.start;
  if (count_ == 0) return fail(fault("no objects"));
  if (!supported_width(offset_width_)) return fail(fault(fmt::format("offset width {} unsupported", offset_width_)));
  // Zero must be ruled out here because the container checks divide by this width. Other
  // unsupported widths pass, and fail once a container that is not empty is decoded.
  if (ref_width_ == 0) return fail(fault("object reference width is 0"));
  // Leaves at least one byte for objects between header and table, and keeps the subtractions
  // trailer - table_ and table_ - 1 from wrapping.
  if (trailer <= table_ || table_ < kHeaderSize + 1) {
    return fail(fault(fmt::format("offset table at 0x{:x} outside the object area", table_)));
  }
  const std::uint64_t room = trailer - table_;
  // The division comes first so that the product cannot overflow: 2^61 entries of 8 bytes would
  // wrap to 0. Three 2-byte entries need a room of exactly 6.
  if (count_ > room / offset_width_ || count_ * offset_width_ != room) {
    return fail(fault("offset table does not fill the space before the trailer"));
  }
  // The width test also avoids a shift by 64 bits, which is undefined. One-byte references allow
  // 255 objects and refuse 256.
  if (ref_width_ < 8 && count_ >= (std::uint64_t{1} << (8 * ref_width_))) {
    return fail(fault(fmt::format("{} objects cannot be referenced with {}-byte references", count_, ref_width_)));
  }
  if (offset_width_ < 8 && table_ >= (std::uint64_t{1} << (8 * offset_width_))) {
    return fail(fault("offset table lies beyond the reach of its entry width"));
  }
  if (top_ >= count_) return fail(fault(fmt::format("top object {} out of range ({} objects)", top_, count_)));
  // Only the upper bound is checked for each object. An offset inside the header is refused for
  // the top object below, and for the others when object decodes them.
  for (std::uint64_t i = 0; i < count_; ++i) {
    const std::uint64_t off = offset_of(i);
    if (off > table_ - 1) {
      return fail(fault(fmt::format("object {} offset 0x{:x} past the object area (ends at 0x{:x})", i, off, table_)));
    }
  }
  if (offset_of(top_) < kHeaderSize) return fail(fault("top object offset out of range"));
  return {};
}

// The count after the marker at o.offset (in its low nibble, or an integer
// object after it for 15), then the payload of count units checked to lie
// inside the object area.
Result<BinaryObject> BinaryView::counted(BinaryObject o, std::uint64_t unit, std::string_view what) const {
  const std::uint64_t off = o.offset;
  const unsigned nibble = doc_[off] & 0x0F;
  if (nibble < 15) {
    o.count = nibble;
    o.start = off + 1;
  } else {
    if (off + 1 >= table_) return fail(fault(fmt::format("count of {} at 0x{:x} lies past the object area", what, off)));
    const std::uint8_t marker = doc_[off + 1];
    const unsigned width_nibble = marker & 0x0F;
    if ((marker >> 4) != 0x1 || width_nibble > 4) {
      return fail(fault(fmt::format("count of {} at 0x{:x} is not an integer (marker 0x{:02x})", what, off, marker)));
    }
    const std::uint64_t width = std::uint64_t{1} << width_nibble;
    // The subtraction cannot wrap, since off + 1 is below table_, which lies before the trailer.
    // For the bytes 5F 10 14, width is 1, count becomes 20 and start is off + 3.
    if (width > doc_.size() - off - 2) return fail(fault(fmt::format("count of {} at 0x{:x} runs past the end", what, off)));
    o.count = load_width(doc_.data() + off + 2, width);
    o.start = off + 2 + width;
  }
  // Testing start first keeps table_ - o.start from wrapping, and dividing by unit avoids overflow
  // from a huge count. An empty payload may start right at the table.
  if (o.start > table_ || o.count > (table_ - o.start) / unit) {
    return fail(fault(fmt::format("{} at 0x{:x} of {} units exceeds the object area", what, off, o.count)));
  }
  if (o.is_container() && o.count > 0 && !supported_width(ref_width_)) {
    return fail(fault(fmt::format("reference width {} unsupported", ref_width_)));
  }
  return o;
}

Result<BinaryObject> BinaryView::object(std::uint64_t ref) const {
  BinaryObject common;
  if (common_object(ref, common)) return common;
  if (ref >= count_) return fail(fault(fmt::format("reference {} out of range ({} objects)", ref, count_)));
  BinaryObject o;
  o.offset = offset_of(ref);
  if (o.offset < kHeaderSize || o.offset > table_ - 1) {
    return fail(fault(fmt::format("object {} offset 0x{:x} out of range", ref, o.offset)));
  }
  const std::uint8_t marker = doc_[o.offset];
  const unsigned nibble = marker & 0x0F;
  // A fixed-width payload of `width` bytes after the marker.
  auto fixed = [&](BinaryObject::Type type, std::uint64_t width) -> Result<BinaryObject> {
    if (!supported_width(width)) return fail(fault(fmt::format("unsupported width at 0x{:x}", o.offset)));
    if (width > doc_.size() - o.offset - 1) return fail(fault(fmt::format("object at 0x{:x} runs past the end", o.offset)));
    const std::uint8_t* p = doc_.data() + o.offset + 1;
    o.type = type;
    o.start = o.offset + 1;
    o.bits = load_width(p, width);
    // Only 8- and 16-byte integers can be negative: a one-byte 0xFF is 255, while eight bytes of
    // 0xFF have the top bit set. For 16 bytes the upper half must equal kAllOnes.
    o.negative = type == BinaryObject::Type::kInteger &&
                 (width == 16 ? load_be(p, 8) == kAllOnes : width == 8 && (p[0] & 0x80) != 0);
    return o;
  };
  switch (marker >> 4) {
    case 0x0:
      if (nibble != 0x8 && nibble != 0x9) break;
      o.type = BinaryObject::Type::kBoolean;
      o.bits = nibble == 0x9;
      return o;
    case 0x1:
      if (nibble > 4) break;
      return fixed(BinaryObject::Type::kInteger, std::uint64_t{1} << nibble);
    case 0x2: {
      if (nibble != 2 && nibble != 3) break;
      BinaryObject r = TRY(fixed(BinaryObject::Type::kReal, std::uint64_t{1} << nibble));
      r.wide = nibble == 3;
      // Widens a 4-byte real to double bits so that real() can copy eight bytes for both sizes;
      // 1.5 goes from 0x3FC00000 to 0x3FF8000000000000. wide still tells the stored size.
      if (!r.wide) {
        float f;
        const auto narrow = static_cast<std::uint32_t>(r.bits);
        std::memcpy(&f, &narrow, sizeof f);
        const double d = f;
        std::memcpy(&r.bits, &d, sizeof d);
      }
      return r;
    }
    case 0x3: return fixed(BinaryObject::Type::kDate, 8);
    case 0x4: o.type = BinaryObject::Type::kData; return counted(o, 1, "data");
    case 0x5: o.type = BinaryObject::Type::kText; return counted(o, 1, "string");
    case 0x6: o.type = BinaryObject::Type::kWideText; return counted(o, 2, "UTF-16 string");
    // The nibble is the width less one, so 0 means one byte and 15 means 16; fixed refuses the
    // widths 9 to 15.
    case 0x8: return fixed(BinaryObject::Type::kUid, std::uint64_t{nibble} + 1);
    case 0xA: o.type = BinaryObject::Type::kArray; return counted(o, ref_width_, "array");
    case 0xD: {
      o.type = BinaryObject::Type::kDictionary;
      BinaryObject d = TRY(counted(o, ref_width_, "dictionary"));
      // counted made room for one reference per entry, but a dictionary holds a key and a value
      // reference for each. Three entries with 2-byte references need 12 bytes, not 6. Dividing
      // twice avoids overflow.
      if (d.count > (table_ - d.start) / ref_width_ / 2) {
        return fail(fault(fmt::format("dictionary at 0x{:x} of {} entries exceeds the object area", d.offset, d.count)));
      }
      return d;
    }
    default: break;
  }
  return fail(fault(fmt::format("unknown marker 0x{:02x} at 0x{:x}", marker, o.offset)));
}

void BinaryView::append_text(const BinaryObject& text, std::string& out) const {
  if (text.type == BinaryObject::Type::kWideText) {
    // count is in UTF-16 units here, so this reads twice as many bytes, which counted has checked
    // with a unit of 2.
    utf16be_to_utf8(doc_.data() + text.start, text.count, out);
  } else {
    latin1_to_utf8(as_chars(doc_.subspan(text.start, text.count)), out);
  }
}

// Takes count as a number of bytes, which holds for data and one-byte text but not for wide text
// or containers. The result points into the document and copies nothing.
ByteView BinaryView::bytes(const BinaryObject& object) const { return doc_.subspan(object.start, object.count); }

}  // namespace tobrin::plist
