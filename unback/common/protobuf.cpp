/*
 * Walks the fields of a protocol-buffer message without a schema. One private loop reads a key,
 * then its value or payload, and hands the field to a visitor; the public functions differ only in
 * what their visitor keeps and when it stops the walk. A lookup by number also compares the wire
 * type, so a field of the same number but another type is passed over.
 */
#include "unback/common/protobuf.h"

namespace tobrin::unback::common {
namespace {

constexpr std::uint64_t kVarint = 0, kFixed64 = 1, kLengthDelimited = 2, kFixed32 = 5;

// At most ten bytes; bits above the 64th are dropped.
bool read_varint(ByteView m, std::size_t& at, std::uint64_t& value) {
  // Seven bits per byte, lowest group first: 0x96 0x01 gives 22 + (1 << 7) = 150.
  value = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (at >= m.size()) return false;
    const std::uint8_t b = m[at++];
    value |= static_cast<std::uint64_t>(b & 0x7F) << (i * 7);  // the tenth byte keeps its lowest bit only
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

// One instance is reused for a whole scan and is not cleared between fields, so `varint` or
// `payload` may still hold an earlier field's value. Check `wire` before reading either.
struct Field {
  std::uint64_t number = 0;
  std::uint64_t wire = 0;
  std::uint64_t varint = 0;  // wire type 0
  ByteView payload;          // wire types 1, 2, 5
};

// Reads the field at `at` and moves past it; false ends the scan.
bool next_field(ByteView m, std::size_t& at, Field& f) {
  std::uint64_t key = 0;
  if (!read_varint(m, at, key)) return false;
  // Key 0x12 splits into wire type 2 and field number 2.
  f.wire = key & 7;
  f.number = key >> 3;
  std::uint64_t size = 0;
  switch (f.wire) {
    case kVarint:
      return read_varint(m, at, f.varint);
    case kFixed64:
      size = 8;
      break;
    case kFixed32:
      size = 4;
      break;
    case kLengthDelimited:
      if (!read_varint(m, at, size)) return false;
      break;
    default:  // groups (3, 4) and the reserved 6 and 7
      return false;
  }
  // Compared by subtraction because at + size could wrap for a huge declared length. `at` is at
  // most m.size() here.
  if (size > m.size() - at) return false;
  f.payload = m.subspan(at, static_cast<std::size_t>(size));
  at += static_cast<std::size_t>(size);
  return true;
}

template <class Visit>
void scan(ByteView m, Visit&& visit) {
  std::size_t at = 0;
  Field f;
  while (at < m.size() && next_field(m, at, f)) {
    if (!visit(f)) return;
  }
}

}  // namespace

void for_each_proto_field(ByteView message, const std::function<bool(const ProtoField&)>& visit) {
  // The cast is sound because next_field accepts just the four wire types that ProtoWire names.
  scan(message, [&](const Field& f) {
    return visit(ProtoField{f.number, static_cast<ProtoWire>(f.wire), f.varint, f.payload});
  });
}

std::optional<ByteView> proto_bytes_field(ByteView message, std::uint64_t field) {
  std::optional<ByteView> found;
  scan(message, [&](const Field& f) {
    if (f.number == field && f.wire == kLengthDelimited) found = f.payload;
    // Answering false once something is found ends the scan, so the first match wins and damage
    // after it goes unnoticed.
    return !found;
  });
  return found;
}

std::vector<ByteView> proto_repeated_bytes_field(ByteView message, std::uint64_t field) {
  std::vector<ByteView> out;
  scan(message, [&](const Field& f) {
    if (f.number == field && f.wire == kLengthDelimited) out.push_back(f.payload);
    return true;
  });
  return out;
}

std::optional<std::uint64_t> proto_varint_field(ByteView message, std::uint64_t field) {
  std::optional<std::uint64_t> found;
  scan(message, [&](const Field& f) {
    if (f.number == field && f.wire == kVarint) found = f.varint;
    return !found;
  });
  return found;
}

std::optional<std::uint32_t> proto_fixed32_field(ByteView message, std::uint64_t field) {
  std::optional<std::uint32_t> found;
  scan(message, [&](const Field& f) {
    // A fixed32 payload is exactly 4 bytes long, as next_field checked, so the load stays inside
    // it.
    if (f.number == field && f.wire == kFixed32) found = static_cast<std::uint32_t>(load_le(f.payload.data(), 4));
    return !found;
  });
  return found;
}

}  // namespace tobrin::unback::common
