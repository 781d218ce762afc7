// The cryptographic primitives of encrypted backup records, on OpenSSL's
// digests and AES: PBKDF2 over HMAC, the AES key unwrap with the default
// integrity value, AES-CTR for keychain items and zero-IV AES-CBC for files
// and the manifest database. Stateless; "none" (nullopt) on bad input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace tobrin::unback::format {

enum class Pbkdf2Hash { kSha1, kSha256 };

// PBKDF2 with HMAC over `hash`; an iteration count below 2 uses the first
// HMAC output alone.
Bytes pbkdf2_hmac(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t key_length,
                  Pbkdf2Hash hash);
// The same key, with `ctx` checked between slices of kPbkdf2Slice
// iterations: a device's count takes seconds, and the user may stop it. The
// context's error once it has ended; nothing of the key is left then.
inline constexpr std::uint32_t kPbkdf2Slice = 1u << 16;
Result<Bytes> pbkdf2_hmac(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t key_length,
                          Pbkdf2Hash hash, const Context& ctx);

// The AES key unwrap with the eight 0xA6 bytes as integrity value: none on a
// key-encryption key that is not 16, 24 or 32 bytes, an input shorter than
// 24 bytes or not a multiple of 8, or another integrity value.
std::optional<Bytes> aes_unwrap_key(ByteView kek, ByteView wrapped);

// AES-CTR from the counter block 00…01 over all but the last 16 bytes of the
// data (none when shorter than 16 bytes or on a bad key size).
std::optional<Bytes> aes_ctr(ByteView key, ByteView data);

// AES-CBC decryption with a zero IV, padding kept: none on a bad key size or
// data that is empty or not a multiple of 16 bytes.
std::optional<Bytes> aes_cbc_decrypt(ByteView key, ByteView data);

// The same decryption in pieces, for data too large to hold: each call takes
// a multiple of 16 bytes and appends the same count of plaintext bytes.
class CbcDecryptor {
 public:
  // Fails (nullopt) on a bad key size.
  static std::optional<CbcDecryptor> create(ByteView key);
  CbcDecryptor(CbcDecryptor&&) noexcept;
  CbcDecryptor& operator=(CbcDecryptor&&) noexcept;
  ~CbcDecryptor();
  // False when the piece is not a multiple of 16 bytes or the cipher fails.
  bool update(ByteView piece, Bytes& out);

 private:
  explicit CbcDecryptor(EVP_CIPHER_CTX* ctx);
  EVP_CIPHER_CTX* ctx_;
};

}  // namespace tobrin::unback::format
