#include "base/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace tobrin {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The test vectors of RFC 4648 section 10.
TEST(Base64Test, StandardVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(base64_encode(bytes_of(plain)), coded) << plain;
    EXPECT_EQ(base64_decode(coded).value(), bytes_of(plain)) << coded;
  }
  EXPECT_EQ(base64_decode("/+8=").value(), (Bytes{0xff, 0xef}));
}

TEST(Base64Test, UnpaddedForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"},
  };
  for (const auto& [plain, coded] : cases) EXPECT_EQ(base64_decode_unpadded(coded).value(), bytes_of(plain)) << coded;
  for (std::string_view bad : {"Zg==", "Z", "Zm9vY", "Zm*v", "Zg=x"}) {
    auto r = base64_decode_unpadded(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().root_kind(), ErrorKind::kMalformed);
  }
}

TEST(Base64Test, RefusalsNameTheOffset) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"AQ=", "illegal base64 data at input byte 3"},    // padding short of four
      {"AQI", "illegal base64 data at input byte 3"},    // no padding
      {"AQ*D", "illegal base64 data at input byte 2"},   // not in the alphabet
      {"YQ==YQ==", "illegal base64 data at input byte 4"},  // padding only at the end
      {"Y===", "illegal base64 data at input byte 1"},
      {"YQ=a", "illegal base64 data at input byte 3"},
  };
  for (const auto& [text, error] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text(), error) << text;
    EXPECT_EQ(r.error().root_kind(), ErrorKind::kMalformed);
  }
}

// Random bytes through an encoder written out here, and random text that
// must decode or fail cleanly.
TEST(Base64Test, RoundTripAndGarbage) {
  auto encode = [](const Bytes& in) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
      std::uint32_t n = std::uint32_t{in[i]} << 16;
      if (i + 1 < in.size()) n |= std::uint32_t{in[i + 1]} << 8;
      if (i + 2 < in.size()) n |= in[i + 2];
      out += a[(n >> 18) & 63];
      out += a[(n >> 12) & 63];
      out += i + 1 < in.size() ? a[(n >> 6) & 63] : '=';
      out += i + 2 < in.size() ? a[n & 63] : '=';
    }
    return out;
  };
  std::mt19937 rng(99);
  for (int round = 0; round < 2000; ++round) {
    Bytes bytes(rng() % 200);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    std::string coded = encode(bytes);
    ASSERT_EQ(base64_encode(bytes), coded);
    ASSERT_EQ(base64_decode(coded).value(), bytes);
    std::string junk(rng() % 24, '\0');
    for (auto& c : junk) c = "AZaz09+/=-_ \n"[rng() % 14];
    auto r = base64_decode(junk);
    if (r) {
      std::size_t pad = junk.ends_with("==") ? 2 : junk.ends_with("=") ? 1 : 0;
      EXPECT_EQ(r->size(), junk.size() / 4 * 3 - pad) << junk;
    }
  }
}

}  // namespace
}  // namespace tobrin
