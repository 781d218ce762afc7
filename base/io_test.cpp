#include "base/io.h"

#include <gtest/gtest.h>

#include "base/bytes.h"

namespace tobrin {
namespace {

// Hands out at most `step` bytes per read, so partial reads are exercised.
class DripReader : public Reader {
 public:
  DripReader(Bytes data, std::size_t step) : data_(std::move(data)), step_(step) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    if (pos_ == data_.size()) return fail(end_of_stream_error());
    std::size_t n = std::min({buf.size(), step_, data_.size() - pos_});
    std::copy_n(data_.begin() + pos_, n, buf.begin());
    pos_ += n;
    return n;
  }

 private:
  Bytes data_;
  std::size_t step_;
  std::size_t pos_ = 0;
};

TEST(IoTest, ReadFullTellsCleanEndFromTruncation) {
  DripReader empty({}, 1);
  std::uint8_t buf[4];
  auto r = read_full(empty, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_kind(), ErrorKind::kEndOfStream);

  DripReader partial({1, 2, 3}, 1);
  r = read_full(partial, buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().root_kind(), ErrorKind::kUnexpectedEnd);
  EXPECT_FALSE(r.error().is_end_of_stream());

  DripReader whole({9, 8, 7, 6, 5}, 2);
  ASSERT_TRUE(read_full(whole, buf));
  EXPECT_EQ(buf[3], 6);
}

TEST(IoTest, ReadAllStopsAtItsLimit) {
  DripReader r(Bytes(100, 1), 7);
  EXPECT_FALSE(read_all(r, 99));
  DripReader r2(Bytes(100, 1), 7);
  EXPECT_EQ(read_all(r2, 100).value().size(), 100u);
}

TEST(BytesTest, EndianHelpersMatchKnownBytes) {
  Bytes out;
  append_be<std::uint32_t>(out, 0x01020304);
  append_le<std::uint32_t>(out, 0x01020304);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 4, 3, 2, 1}));
  EXPECT_EQ(load_be<std::uint32_t>(out.data()), 0x01020304u);
  EXPECT_EQ(load_le<std::uint32_t>(out.data() + 4), 0x01020304u);
  EXPECT_EQ(load_be(out.data(), 3), 0x010203u);
}

TEST(SpanReaderTest, SeeksAndReportsEnd) {
  Bytes data{1, 2, 3};
  SpanReader r(data);
  std::uint8_t b[2];
  EXPECT_EQ(r.read(b).value(), 2u);
  EXPECT_EQ(r.read(b).value(), 1u);
  EXPECT_TRUE(r.read(b).error().is_end_of_stream());
  r.seek(0);
  EXPECT_EQ(r.read(b).value(), 2u);
}

}  // namespace
}  // namespace tobrin
