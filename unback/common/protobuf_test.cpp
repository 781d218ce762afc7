/*
 * Exercises the field scanners on hand-encoded messages: ordinary lookups first, then malformed
 * input, 64-bit limits and random damage. A key byte is the field number times 8 plus the wire
 * type, so 0x08 is field 1 as a varint, 0x12 field 2 as bytes and 0x0D field 1 as fixed32. The
 * returned payloads are views, so each test keeps its message alive while it looks at them.
 */
#include "unback/common/protobuf.h"

#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <string>


namespace tobrin::unback::common {
namespace {

// Takes ints so that the messages can be written as bare hex values without a cast on each one.
Bytes bytes(std::initializer_list<int> list) {
  Bytes b;
  for (int v : list) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

std::string text(ByteView v) { return std::string(as_chars(v)); }

TEST(ProtobufTest, VarintFieldIsNotABytesField) {
  const Bytes m = bytes({0x08, 0x96, 0x01});
  EXPECT_EQ(proto_varint_field(m, 1), std::optional<std::uint64_t>(150));
  EXPECT_FALSE(proto_bytes_field(m, 1).has_value());
  EXPECT_FALSE(proto_varint_field(m, 2).has_value());
}

TEST(ProtobufTest, EmptyPayloadIsPresent) {
  const Bytes m = bytes({0x12, 0x00});
  auto f = proto_bytes_field(m, 2);
  ASSERT_TRUE(f.has_value());
  EXPECT_TRUE(f->empty());
  EXPECT_FALSE(proto_bytes_field(m, 3).has_value());
}

// Most rows place a well-formed field after the damage or inside it. Finding that field would mean
// the scan had skipped the fault and gone on.
TEST(ProtobufTest, ScanEndsAtMalformedOrUnsupportedFields) {
  struct Case {
    Bytes message;
    std::uint64_t field;
  } cases[] = {
      {bytes({0x0B, 0x12, 0x01, 0x41}), 2},  // a group start ends the scan
      {bytes({0x0E, 0x12, 0x01, 0x41}), 2},  // wire type 6
      {bytes({0x0F, 0x12, 0x01, 0x41}), 2},  // wire type 7
      {bytes({0x1A, 0x05, 0x61, 0x62}), 3},  // length past the end
      {bytes({0x92}), 2},                    // key varint runs to the end
      {bytes({0x09, 1, 2, 3, 0x12, 0x01, 0x41}), 2},  // fixed64 cut short swallows the rest
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_FALSE(proto_bytes_field(cases[i].message, cases[i].field).has_value()) << "case " << i;
}

TEST(ProtobufTest, RepeatedPayloadsInOrderUpToAFault) {
  const Bytes m = bytes({0x12, 0x01, 0x41, 0x08, 0x01, 0x12, 0x01, 0x42});
  auto all = proto_repeated_bytes_field(m, 2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(text(all[0]), "A");
  EXPECT_EQ(text(all[1]), "B");
  Bytes cut = m;
  // Declares 9 payload bytes but supplies one. The two payloads gathered before this field must
  // survive.
  cut.insert(cut.end(), {0x12, 0x09, 0x43});
  auto some = proto_repeated_bytes_field(cut, 2);
  ASSERT_EQ(some.size(), 2u);
  EXPECT_EQ(text(some[1]), "B");
  EXPECT_TRUE(proto_repeated_bytes_field(m, 5).empty());
}

TEST(ProtobufTest, Fixed32IsLittleEndian) {
  // The value bytes read as 0x3F800000 in little-endian order, the bit pattern of 1.0f.
  const Bytes m = bytes({0x0D, 0x00, 0x00, 0x80, 0x3F});
  auto v = proto_fixed32_field(m, 1);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::bit_cast<float>(*v), 1.0f);
  EXPECT_FALSE(proto_varint_field(m, 1).has_value());
}

TEST(ProtobufTest, TenByteVarintsKeepSixtyFourBits) {
  // Nine 0xFF bytes carry 9 * 7 = 63 set bits, so the tenth byte supplies bit 63 alone.
  const auto with_last = [](int last) {
    Bytes m = {0x08};
    for (int i = 0; i < 9; ++i) m.push_back(0xFF);
    m.push_back(static_cast<std::uint8_t>(last));
    return m;
  };
  EXPECT_EQ(proto_varint_field(with_last(0x01), 1), std::optional<std::uint64_t>(UINT64_MAX));
  // The higher bits of 0x7F fall off the top, giving the same value as 0x01.
  EXPECT_EQ(proto_varint_field(with_last(0x7F), 1), std::optional<std::uint64_t>(UINT64_MAX));
  // 0x81 still has its continuation bit set in the tenth byte, so the varint is too long.
  EXPECT_FALSE(proto_varint_field(with_last(0x81), 1).has_value());
}

TEST(ProtobufTest, FieldNumbersCompareWhole) {
  // Key 0x80 0x80 0x80 0x80 0x10 is field 2^29 (wire type 0).
  const Bytes m = bytes({0x80, 0x80, 0x80, 0x80, 0x10, 0x05});
  // The last key byte adds 0x10 << 28 = 2^32, and dropping the 3 wire bits leaves 2^29. A key cut
  // to 32 bits would come out as field 0.
  EXPECT_EQ(proto_varint_field(m, std::uint64_t{1} << 29), std::optional<std::uint64_t>(5));
  EXPECT_FALSE(proto_varint_field(m, 0).has_value());
  // Field 2^32 + 1 is not field 1.
  const Bytes wide = bytes({0x88, 0x80, 0x80, 0x80, 0x80, 0x01, 0x07});
  // Here the key is 2^35 + 8, which is field 2^32 + 1. Narrowing the number to 32 bits would turn
  // it into field 1.
  EXPECT_EQ(proto_varint_field(wide, (std::uint64_t{1} << 32) + 1), std::optional<std::uint64_t>(7));
  EXPECT_FALSE(proto_varint_field(wide, 1).has_value());
}

TEST(ProtobufTest, HugeLengthsDoNotOverflow) {
  // Length 2^64 - 1 with one byte left.
  Bytes m = {0x12};
  // After key and length the position is 11 of 12 bytes. Adding 2^64 - 1 to it would wrap to 10
  // and look in range.
  for (int i = 0; i < 9; ++i) m.push_back(0xFF);
  m.push_back(0x01);
  m.push_back(0x41);
  EXPECT_FALSE(proto_bytes_field(m, 2).has_value());
}

// Random mutations of a valid message: every payload lies inside the input.
TEST(ProtobufTest, MutatedMessagesStayInBounds) {
  // Holds all four supported wire types, plus a field 3 whose payload is itself a small message.
  const Bytes seed = bytes({0x08, 0x96, 0x01, 0x12, 0x03, 0x61, 0x62, 0x63, 0x0D, 0, 0, 0x80, 0x3F, 0x1A, 0x04,
                            0x12, 0x02, 0x08, 0x01, 0x09, 1, 2, 3, 4, 5, 6, 7, 8});
  // A fixed seed makes the sequence of mutations the same on each run, so a failure can be
  // repeated.
  std::mt19937 rng(22);
  for (int round = 0; round < 20000; ++round) {
    Bytes m = seed;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      switch (rng() % 3) {
        case 0: m[rng() % m.size()] = static_cast<std::uint8_t>(rng()); break;
        case 1: m.resize(rng() % (m.size() + 1)); break;
        default: m.insert(m.begin() + static_cast<long>(rng() % (m.size() + 1)), static_cast<std::uint8_t>(rng()));
      }
      // Keeps the message non-empty, since the next edit may take a remainder by m.size().
      if (m.empty()) m.push_back(0);
    }
    // Empty views pass without a pointer check, as they cover no bytes.
    const auto inside = [&](ByteView v) {
      return v.empty() || (v.data() >= m.data() && v.data() + v.size() <= m.data() + m.size());
    };
    for (std::uint64_t f = 0; f < 5; ++f) {
      if (auto b = proto_bytes_field(m, f)) {
        EXPECT_TRUE(inside(*b));
      }
      for (auto v : proto_repeated_bytes_field(m, f)) {
        EXPECT_TRUE(inside(v));
      }
      if (proto_fixed32_field(m, f)) {
        // One key byte and four value bytes are the least that can hold such a field; a varint
        // field needs at least two.
        EXPECT_GE(m.size(), 5u);
      }
      if (proto_varint_field(m, f)) {
        EXPECT_GE(m.size(), 2u);
      }
    }
  }
}

}  // namespace
}  // namespace tobrin::unback::common
