#include "base/io.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/buffered_reader.h"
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

// A writer that keeps each write apart, as one that frames its writes does.
class WriteLog final : public Writer {
 public:
  Result<void> write(ByteView data) override {
    writes.emplace_back(data.begin(), data.end());
    return {};
  }
  std::vector<Bytes> writes;
};

TEST(IoTest, PartsGoOutAsOneWriteOfTheirJoinedBytes) {
  const Bytes a{1, 2}, c{3, 4, 5};
  const std::vector<ByteView> parts = {a, {}, c};
  WriteLog log;
  ASSERT_TRUE(log.write_parts(parts));
  ASSERT_EQ(log.writes.size(), 1u);
  EXPECT_EQ(log.writes[0], (Bytes{1, 2, 3, 4, 5}));
}

TEST(BufferedReaderTest, ViewsLastUntilTheBufferIsRefilled) {
  Bytes data(100);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  for (std::size_t step : {1, 3, 8, 200}) {
    DripReader inner(data, step);
    BufferedReader r(inner, 8);
    Bytes got;
    std::vector<ByteView> held;  // views taken since the last refill, read only now
    auto settle = [&] {
      for (ByteView v : held) append(got, v);
      held.clear();
    };
    std::size_t taken = 0;
    for (int i = 0; taken < data.size(); ++i) {
      if (r.buffered() == 0) settle();  // the next call refills
      if (i % 3 == 2) {  // a plain read in between
        settle();
        std::uint8_t b[2];
        std::size_t n = MUST(r.read(std::span(b, std::min<std::size_t>(2, data.size() - taken))));
        got.insert(got.end(), b, b + n);
        taken += n;
        continue;
      }
      ByteView v = MUST(r.read_view(5));
      ASSERT_FALSE(v.empty()) << step;
      ASSERT_LE(v.size(), 5u) << step;
      held.push_back(v);
      taken += v.size();
    }
    settle();
    EXPECT_EQ(got, data) << step;
    EXPECT_TRUE(MUST(r.read_view(0)).empty());
    auto end = r.read_view(1);
    ASSERT_FALSE(end);
    EXPECT_TRUE(end.error().is_end_of_stream());
  }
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
