/*
 * Compresses data with zlib itself and checks that inflate_bytes restores it exactly, or refuses
 * it when the wrapper, the limit or the length is wrong.
 */
#include "base/inflate.h"

#include <gtest/gtest.h>

#include <zlib.h>

namespace tobrin {
namespace {

// window_bits picks the wrapper: MAX_WBITS gives zlib, 16 more gives gzip. deflateBound sizes the
// buffer so that a single deflate call reaches the end of the stream.
Bytes packed(const Bytes& data, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 32);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

TEST(Inflate, BothFormsLimitsAndDamage) {
  Bytes data(300'000);
  // The pattern repeats every 251 bytes and packs far below a quarter of its size, so the output
  // buffer has to grow.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 % 251);
  const Bytes zlib_form = packed(data, MAX_WBITS);
  const Bytes gzip_form = packed(data, 16 + MAX_WBITS);
  EXPECT_EQ(inflate_bytes(zlib_form, InflateFormat::kZlib, data.size()), data);
  EXPECT_EQ(inflate_bytes(gzip_form, InflateFormat::kGzip, data.size()), data);
  EXPECT_FALSE(inflate_bytes(gzip_form, InflateFormat::kZlib, data.size())) << "the wrong wrapper";
  EXPECT_FALSE(inflate_bytes(zlib_form, InflateFormat::kZlib, data.size() - 1)) << "above the limit";
  const Bytes cut(zlib_form.begin(), zlib_form.begin() + static_cast<std::ptrdiff_t>(zlib_form.size() / 2));
  EXPECT_FALSE(inflate_bytes(cut, InflateFormat::kZlib, data.size())) << "cut off";
  // An empty result fits a limit of 0.
  EXPECT_EQ(inflate_bytes(packed({}, MAX_WBITS), InflateFormat::kZlib, 0), Bytes{});
}

}  // namespace
}  // namespace tobrin
