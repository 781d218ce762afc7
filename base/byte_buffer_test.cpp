#include "base/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace tobrin {
namespace {

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return b;
}

// Pieces appended one after another come back in order, across the growths
// that move them to larger storage.
TEST(ByteBuffer, GrowsKeepingWhatWasWritten) {
  const Bytes want = pattern(100000);
  ByteBuffer b;
  std::size_t at = 0;
  for (std::size_t piece : {0u, 1u, 7u, 4096u, 1u, 30000u}) {
    const auto room = b.grow(piece);
    ASSERT_EQ(room.size(), piece);
    if (piece > 0) std::memcpy(room.data(), want.data() + at, piece);
    at += piece;
  }
  const auto rest = b.grow(want.size() - at);
  std::memcpy(rest.data(), want.data() + at, rest.size());
  EXPECT_EQ(b.to_bytes(), want);
}

TEST(ByteBuffer, ReservedRoomDoesNotMove) {
  ByteBuffer b;
  b.reserve(1000);
  const std::uint8_t* const at = b.grow(10).data();
  b.grow(990);
  EXPECT_EQ(b.data(), at);
  EXPECT_EQ(b.size(), 1000u);
}

// A window anywhere inside: its bytes, in place; the whole buffer, the empty
// window at either end; past the end refused with the buffer unchanged.
TEST(ByteBuffer, NarrowsInPlace) {
  const Bytes all = pattern(1000);
  struct Case {
    std::size_t offset, length;
  };
  for (const Case c : {Case{0, 1000}, Case{1, 998}, Case{500, 500}, Case{999, 1}, Case{0, 0}, Case{1000, 0}}) {
    ByteBuffer b = ByteBuffer::copy_of(all);
    const std::uint8_t* const base = b.data();
    b.narrow(c.offset, c.length);
    EXPECT_EQ(b.size(), c.length) << c.offset;
    EXPECT_EQ(b.empty(), c.length == 0) << c.offset;
    EXPECT_EQ(b.data(), base + c.offset) << c.offset;
    EXPECT_EQ(b.to_bytes(), Bytes(all.begin() + c.offset, all.begin() + c.offset + c.length)) << c.offset;
  }
  for (const Case c : {Case{1001, 0}, Case{0, 1001}, Case{600, 401}, Case{1, SIZE_MAX}}) {
    ByteBuffer b = ByteBuffer::copy_of(all);
    EXPECT_THROW(b.narrow(c.offset, c.length), std::out_of_range) << c.offset;
    EXPECT_EQ(b, ByteView(all)) << c.offset;
  }
  // Narrowed twice: offsets add up.
  ByteBuffer b = ByteBuffer::copy_of(all);
  b.narrow(100, 800);
  b.narrow(50, 10);
  EXPECT_EQ(b.to_bytes(), Bytes(all.begin() + 150, all.begin() + 160));
}

// A narrowed window grows at its own end, and what lies past it in the old
// storage is not part of the buffer.
TEST(ByteBuffer, NarrowedWindowGrowsAtItsEnd) {
  const Bytes all = pattern(64);
  ByteBuffer b = ByteBuffer::copy_of(all);
  b.narrow(10, 4);
  const auto room = b.grow(100);
  std::memset(room.data(), 0xab, room.size());
  Bytes want(all.begin() + 10, all.begin() + 14);
  want.insert(want.end(), 100, 0xab);
  EXPECT_EQ(b.to_bytes(), want);
}

// A move hands the storage over (same bytes at the same place) and leaves
// the source empty; a copy holds the window's bytes in storage of its own.
TEST(ByteBuffer, MovesAndCopies) {
  const Bytes all = pattern(300);
  ByteBuffer a = ByteBuffer::copy_of(all);
  a.narrow(100, 50);
  const std::uint8_t* const at = a.data();

  ByteBuffer moved(std::move(a));
  EXPECT_EQ(moved.data(), at);
  EXPECT_EQ(moved.to_bytes(), Bytes(all.begin() + 100, all.begin() + 150));
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is part of the contract
  EXPECT_EQ(a.to_bytes(), Bytes{});

  ByteBuffer assigned;
  assigned = std::move(moved);
  EXPECT_EQ(assigned.data(), at);
  EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move)

  ByteBuffer copy(assigned);
  EXPECT_NE(copy.data(), at);
  EXPECT_EQ(copy, assigned);
  copy.data()[0] ^= 0xff;
  EXPECT_EQ(assigned.to_bytes(), Bytes(all.begin() + 100, all.begin() + 150));

  ByteBuffer& self = assigned;
  assigned = self;
  EXPECT_EQ(assigned.to_bytes(), Bytes(all.begin() + 100, all.begin() + 150));
  assigned = std::move(self);
  EXPECT_EQ(assigned.to_bytes(), Bytes(all.begin() + 100, all.begin() + 150));
}

// Bytes taken over stay where they are, through a narrowing and a move; a
// growth past them moves the window to storage of the buffer's own.
TEST(ByteBuffer, TakesBytesOver) {
  const Bytes all = pattern(5000);
  Bytes given = all;
  const std::uint8_t* const at = given.data();
  ByteBuffer b = ByteBuffer::adopt(std::move(given));
  EXPECT_EQ(b.data(), at);
  EXPECT_EQ(b, ByteView(all));
  b.narrow(1000, 3000);
  ByteBuffer moved = std::move(b);
  EXPECT_EQ(moved.data(), at + 1000);
  EXPECT_EQ(moved.to_bytes(), Bytes(all.begin() + 1000, all.begin() + 4000));
  const auto room = moved.grow(1001);  // one byte past the adopted storage's end
  std::memset(room.data(), 0xcd, room.size());
  Bytes want(all.begin() + 1000, all.begin() + 4000);
  want.insert(want.end(), 1001, 0xcd);
  EXPECT_EQ(moved.to_bytes(), want);
  EXPECT_TRUE(ByteBuffer::adopt(Bytes{}).empty());
}

TEST(ByteBuffer, EmptyBuffers) {
  const ByteBuffer none;
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(none.view().empty());
  EXPECT_EQ(none, ByteView{});
  EXPECT_EQ(ByteBuffer::copy_of({}), none);
  ByteBuffer copy(none);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(copy.grow(0).empty());
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(ByteBuffer::copy_of(pattern(1)) == none);
  const Bytes one = {1};
  const Bytes other = {2};
  EXPECT_FALSE(ByteBuffer::copy_of(one) == ByteView(other));
}

}  // namespace
}  // namespace tobrin
