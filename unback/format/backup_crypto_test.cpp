#include "unback/format/backup_crypto.h"

#include <gtest/gtest.h>

#include <string>

#include "base/strings.h"
#include "testing/test_util/hex.h"

namespace tobrin::unback::format {
namespace {

using test_util::hex;

std::string hex_of(const Bytes& b) { return hex_lower(b); }

TEST(Pbkdf2, PublishedVectors) {
  struct Case {
    Pbkdf2Hash hash;
    std::string password, salt;
    std::uint32_t iterations;
    const char* want;
  };
  const Case cases[] = {
      {Pbkdf2Hash::kSha1, "password", "salt", 1, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {Pbkdf2Hash::kSha1, "password", "salt", 2, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {Pbkdf2Hash::kSha1, "password", "salt", 4096, "4b007901b765489abead49d926f721d065a429c1"},
      {Pbkdf2Hash::kSha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {Pbkdf2Hash::kSha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096,
       "56fa6aa75548099dcc37d7f03425e0c3"},
      {Pbkdf2Hash::kSha256, "passwd", "salt", 1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      {Pbkdf2Hash::kSha256, "Password", "NaCl", 80000,
       "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
       "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " " + std::to_string(c.iterations));
    const std::size_t length = std::string_view(c.want).size() / 2;
    EXPECT_EQ(hex_of(pbkdf2_hmac(as_bytes(c.password), as_bytes(c.salt), c.iterations, length, c.hash)), c.want);
  }
}

TEST(Pbkdf2, ZeroIterationsLongPasswordsAndSeveralBlocks) {
  EXPECT_EQ(hex_of(pbkdf2_hmac(as_bytes("password"), as_bytes("salt"), 0, 20, Pbkdf2Hash::kSha1)),
            "0c60c80f961f0e71f3a9b524af6012062fe037a6");
  // Passwords longer than the hash block (hashed first); 45 bytes take three
  // SHA-1 blocks, the last one cut.
  EXPECT_EQ(hex_of(pbkdf2_hmac(as_bytes(std::string(100, 'p')), as_bytes("salt"), 3, 32, Pbkdf2Hash::kSha256)),
            "f598272d35e2ca276ac07694cf01636c4d643ad3075956477cfdd83eda46d9f6");
  EXPECT_EQ(hex_of(pbkdf2_hmac(as_bytes(std::string(65, 'p')), as_bytes("salt"), 2, 45, Pbkdf2Hash::kSha1)),
            "071de0b787c6f0e319d7546faa7e0207eff57ff6a50ff7357a416a20a0920ea3"
            "11b38a79f26bbcbf231f7ba35e");
}

constexpr const char* kKek = "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F";
constexpr const char* kKeyData = "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F";

struct WrapCase {
  std::size_t kek_length, key_length;
  const char* wrapped;
};
const WrapCase kWrapCases[] = {
    {16, 16, "1FA68B0A8112B447 AEF34BD8FB5A7B82 9D3E862371D2CFE5"},
    {24, 16, "96778B25AE6CA435 F92B5B97C050AED2 468AB8A17AD84E5D"},
    {32, 16, "64E8C3F9CE0F5BA2 63E9777905818A2A 93C8191E7D6E8AE7"},
    {24, 24, "031D33264E15D332 68F24EC260743EDC E1C6C7DDEE725A93 6BA814915C6762D2"},
    {32, 24, "A8F9BC1612C68B3F F6E6F4FBE30E71E4 769C8B80A32CB895 8CD5D17D6B254DA1"},
    {32, 32, "28C9F404C4B810F4 CBCCB35CFB87F826 3F5786E2D80ED326 CBC7F0E71A99F43B FB988B9B7A02DD21"},
};

TEST(AesUnwrapKey, PublishedVectorsAndEveryFlippedByte) {
  for (const auto& c : kWrapCases) {
    SCOPED_TRACE(std::to_string(c.kek_length) + "/" + std::to_string(c.key_length));
    Bytes kek = hex(kKek);
    kek.resize(c.kek_length);
    Bytes key = hex(kKeyData);
    key.resize(c.key_length);
    const Bytes wrapped = hex(c.wrapped);
    auto got = aes_unwrap_key(kek, wrapped);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, key);
    for (std::size_t i = 0; i < wrapped.size(); ++i) {
      Bytes bad = wrapped;
      bad[i] ^= 0x01;
      EXPECT_FALSE(aes_unwrap_key(kek, bad).has_value()) << "flipped byte " << i;
    }
  }
}

TEST(AesUnwrapKey, BadLengthsAndKeySizes) {
  const Bytes kek = hex("000102030405060708090A0B0C0D0E0F");
  const Bytes good = hex(kWrapCases[0].wrapped);
  EXPECT_FALSE(aes_unwrap_key(kek, Bytes(16, 0xA6)).has_value());
  EXPECT_FALSE(aes_unwrap_key(kek, Bytes(25, 0xA6)).has_value());
  Bytes extended = good;
  extended.push_back(0);
  EXPECT_FALSE(aes_unwrap_key(kek, extended).has_value());
  EXPECT_FALSE(aes_unwrap_key(Bytes(15, 0), good).has_value());
  EXPECT_FALSE(aes_unwrap_key(Bytes(20, 0), good).has_value());
  EXPECT_FALSE(aes_unwrap_key({}, good).has_value());
}

TEST(AesCtr, CounterStartsAtOneAndTheLastSixteenBytesAreLeftOut) {
  // AES-128 of the counter block 00…01 under the zero key, so zero data
  // decrypts to that block's keystream.
  const Bytes key(16, 0);
  Bytes data(32, 0);
  auto out = aes_ctr(key, data);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(hex_of(*out), "58e2fccefa7e3061367f1d57a4e7455a");
  EXPECT_EQ(aes_ctr(key, Bytes(16, 7)), Bytes{});
  EXPECT_FALSE(aes_ctr(key, Bytes(15, 7)).has_value());
  EXPECT_FALSE(aes_ctr(Bytes(17, 0), data).has_value());
}

TEST(AesCbc, ZeroIvPaddingKeptAndPiecesEqualTheWhole) {
  const Bytes key(32, 0x11);
  Bytes data(16 * 40);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 3);
  auto whole = aes_cbc_decrypt(key, data);
  ASSERT_TRUE(whole.has_value());
  ASSERT_EQ(whole->size(), data.size());
  auto d = CbcDecryptor::create(key);
  ASSERT_TRUE(d.has_value());
  Bytes pieces;
  const std::size_t cuts[] = {16, 48, 0, 320, 256};
  std::size_t at = 0;
  for (std::size_t n : cuts) {
    ASSERT_TRUE(d->update(ByteView(data).subspan(at, n), pieces));
    at += n;
  }
  EXPECT_EQ(pieces, *whole);
  EXPECT_FALSE(d->update(ByteView(data).subspan(0, 8), pieces));
  EXPECT_EQ(pieces.size(), data.size());
  EXPECT_FALSE(aes_cbc_decrypt(key, {}).has_value());
  EXPECT_FALSE(aes_cbc_decrypt(key, Bytes(20, 0)).has_value());
  EXPECT_FALSE(aes_cbc_decrypt(Bytes(31, 0), data).has_value());
  EXPECT_FALSE(CbcDecryptor::create(Bytes(8, 0)).has_value());
}

}  // namespace
}  // namespace tobrin::unback::format
