#include "unback/format/backup_crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <utility>

namespace tobrin::unback::format {

namespace {

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

MdCtx new_md_ctx() { return MdCtx(EVP_MD_CTX_new(), EVP_MD_CTX_free); }

// HMAC with the padded key states digested once: each MAC copies the two
// states instead of hashing the key blocks again.
class HmacKeyStates {
 public:
  HmacKeyStates(const EVP_MD* md, ByteView key) : inner_(new_md_ctx()), outer_(new_md_ctx()), work_(new_md_ctx()) {
    const auto block = static_cast<std::size_t>(EVP_MD_get_block_size(md));
    std::array<std::uint8_t, EVP_MAX_MD_SIZE * 2> pad_in{};
    std::array<std::uint8_t, EVP_MAX_MD_SIZE * 2> pad_out{};
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> hashed{};
    if (key.size() > block) {
      unsigned n = 0;
      EVP_Digest(key.data(), key.size(), hashed.data(), &n, md, nullptr);
      key = ByteView(hashed.data(), n);
    }
    for (std::size_t i = 0; i < block; ++i) {
      const std::uint8_t k = i < key.size() ? key[i] : 0;
      pad_in[i] = k ^ 0x36;
      pad_out[i] = k ^ 0x5c;
    }
    EVP_DigestInit_ex(inner_.get(), md, nullptr);
    EVP_DigestUpdate(inner_.get(), pad_in.data(), block);
    EVP_DigestInit_ex(outer_.get(), md, nullptr);
    EVP_DigestUpdate(outer_.get(), pad_out.data(), block);
    size_ = static_cast<std::size_t>(EVP_MD_get_size(md));
    OPENSSL_cleanse(pad_in.data(), pad_in.size());
    OPENSSL_cleanse(pad_out.data(), pad_out.size());
    OPENSSL_cleanse(hashed.data(), hashed.size());
  }

  std::size_t size() const { return size_; }

  // out receives size() bytes; the two input pieces are MACed as one.
  void mac(ByteView a, ByteView b, std::uint8_t* out) {
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> inner{};
    EVP_MD_CTX_copy_ex(work_.get(), inner_.get());
    EVP_DigestUpdate(work_.get(), a.data(), a.size());
    if (!b.empty()) EVP_DigestUpdate(work_.get(), b.data(), b.size());
    EVP_DigestFinal_ex(work_.get(), inner.data(), nullptr);
    EVP_MD_CTX_copy_ex(work_.get(), outer_.get());
    EVP_DigestUpdate(work_.get(), inner.data(), size_);
    EVP_DigestFinal_ex(work_.get(), out, nullptr);
  }

 private:
  MdCtx inner_, outer_, work_;
  std::size_t size_ = 0;
};

const EVP_CIPHER* aes_cipher(std::size_t key_size, int mode) {
  switch (key_size) {
    case 16: return mode == 0 ? EVP_aes_128_ecb() : mode == 1 ? EVP_aes_128_ctr() : EVP_aes_128_cbc();
    case 24: return mode == 0 ? EVP_aes_192_ecb() : mode == 1 ? EVP_aes_192_ctr() : EVP_aes_192_cbc();
    case 32: return mode == 0 ? EVP_aes_256_ecb() : mode == 1 ? EVP_aes_256_ctr() : EVP_aes_256_cbc();
    default: return nullptr;
  }
}
constexpr int kEcb = 0, kCtr = 1, kCbc = 2;

// A cipher context set up for decryption (CTR: the same either way), no
// padding; null on a bad key size.
CipherCtx decrypt_ctx(ByteView key, int mode, const std::uint8_t* iv) {
  CipherCtx ctx(nullptr, EVP_CIPHER_CTX_free);
  const EVP_CIPHER* cipher = aes_cipher(key.size(), mode);
  if (cipher == nullptr) return ctx;
  ctx.reset(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
    ctx.reset();
  return ctx;
}

bool run(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
  // EVP takes int lengths: large inputs go in slices.
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  while (n > 0) {
    const std::size_t take = n < kSlice ? n : kSlice;
    int written = 0;
    if (EVP_DecryptUpdate(ctx, out, &written, in, static_cast<int>(take)) != 1 ||
        static_cast<std::size_t>(written) != take)
      return false;
    in += take;
    out += take;
    n -= take;
  }
  return true;
}

}  // namespace

Bytes pbkdf2_hmac(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t key_length,
                  Pbkdf2Hash hash) {
  return MUST(pbkdf2_hmac(password, salt, iterations, key_length, hash, Context::background()));
}

Result<Bytes> pbkdf2_hmac(ByteView password, ByteView salt, std::uint32_t iterations, std::size_t key_length,
                          Pbkdf2Hash hash, const Context& ctx) {
  HmacKeyStates hmac(hash == Pbkdf2Hash::kSha1 ? EVP_sha1() : EVP_sha256(), password);
  const std::size_t h = hmac.size();
  Bytes out(key_length);
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> u{};
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> t{};
  const auto wipe = [&] {
    OPENSSL_cleanse(u.data(), u.size());
    OPENSSL_cleanse(t.data(), t.size());
  };
  std::uint32_t block = 1;
  for (std::size_t done = 0; done < key_length; done += h, ++block) {
    std::array<std::uint8_t, 4> counter{};
    store_be(counter.data(), block, 4);
    hmac.mac(salt, counter, u.data());
    std::memcpy(t.data(), u.data(), h);
    for (std::uint32_t i = 1; i < iterations; ++i) {
      if (i % kPbkdf2Slice == 0) {
        if (auto ended = ctx.check(); !ended) {
          wipe();
          OPENSSL_cleanse(out.data(), out.size());
          return fail(std::move(ended).error());
        }
      }
      hmac.mac(ByteView(u.data(), h), {}, u.data());
      for (std::size_t k = 0; k < h; ++k) t[k] ^= u[k];
    }
    const std::size_t take = key_length - done < h ? key_length - done : h;
    std::memcpy(out.data() + done, t.data(), take);
  }
  wipe();
  return out;
}

std::optional<Bytes> aes_unwrap_key(ByteView kek, ByteView wrapped) {
  if (wrapped.size() < 24 || wrapped.size() % 8 != 0) return std::nullopt;
  CipherCtx ctx = decrypt_ctx(kek, kEcb, nullptr);
  if (!ctx) return std::nullopt;
  const std::size_t n = wrapped.size() / 8 - 1;
  std::array<std::uint8_t, 16> b{};
  std::memcpy(b.data(), wrapped.data(), 8);  // A
  Bytes r(wrapped.begin() + 8, wrapped.end());
  for (std::size_t j = 6; j-- > 0;) {
    for (std::size_t i = n; i >= 1; --i) {
      std::uint64_t t = n * j + i;
      for (std::size_t k = 8; k-- > 0; t >>= 8) b[k] ^= static_cast<std::uint8_t>(t);
      std::memcpy(b.data() + 8, r.data() + (i - 1) * 8, 8);
      if (!run(ctx.get(), b.data(), 16, b.data())) return std::nullopt;
      std::memcpy(r.data() + (i - 1) * 8, b.data() + 8, 8);
    }
  }
  bool integrity = true;
  for (std::size_t k = 0; k < 8; ++k) integrity = integrity && b[k] == 0xA6;
  OPENSSL_cleanse(b.data(), b.size());
  if (!integrity) {
    OPENSSL_cleanse(r.data(), r.size());
    return std::nullopt;
  }
  return r;
}

std::optional<Bytes> aes_ctr(ByteView key, ByteView data) {
  if (data.size() < 16) return std::nullopt;
  std::array<std::uint8_t, 16> iv{};
  iv[15] = 1;
  CipherCtx ctx = decrypt_ctx(key, kCtr, iv.data());
  if (!ctx) return std::nullopt;
  Bytes out(data.size() - 16);
  if (!run(ctx.get(), data.data(), out.size(), out.data())) return std::nullopt;
  return out;
}

std::optional<Bytes> aes_cbc_decrypt(ByteView key, ByteView data) {
  if (data.empty() || data.size() % 16 != 0) return std::nullopt;
  auto d = CbcDecryptor::create(key);
  if (!d) return std::nullopt;
  Bytes out;
  out.reserve(data.size());
  if (!d->update(data, out)) return std::nullopt;
  return out;
}

std::optional<CbcDecryptor> CbcDecryptor::create(ByteView key) {
  const std::array<std::uint8_t, 16> iv{};
  CipherCtx ctx = decrypt_ctx(key, kCbc, iv.data());
  if (!ctx) return std::nullopt;
  return CbcDecryptor(ctx.release());
}

CbcDecryptor::CbcDecryptor(EVP_CIPHER_CTX* ctx) : ctx_(ctx) {}
CbcDecryptor::CbcDecryptor(CbcDecryptor&& o) noexcept : ctx_(std::exchange(o.ctx_, nullptr)) {}
CbcDecryptor& CbcDecryptor::operator=(CbcDecryptor&& o) noexcept {
  std::swap(ctx_, o.ctx_);
  return *this;
}
CbcDecryptor::~CbcDecryptor() { EVP_CIPHER_CTX_free(ctx_); }

bool CbcDecryptor::update(ByteView piece, Bytes& out) {
  if (piece.size() % 16 != 0 || ctx_ == nullptr) return false;
  const std::size_t at = out.size();
  out.resize(at + piece.size());
  if (run(ctx_, piece.data(), piece.size(), out.data() + at)) return true;
  out.resize(at);
  return false;
}

}  // namespace tobrin::unback::format
