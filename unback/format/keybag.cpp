#include "unback/format/keybag.h"

#include <openssl/crypto.h>

#include <atomic>
#include <string>
#include <utility>

#include "base/file_util.h"
#include "device/backup/backup_words.h"
#include "plist/plist.h"
#include "unback/format/backup_crypto.h"
#include "unback/format/record_words.h"

namespace tobrin::unback::format {

const ErrorId kErrKeyBagLocked{"backup password is wrong"};
const ErrorId kErrKeyBagDamaged{"backup keybag is damaged"};

namespace {

constexpr std::size_t kPasswordKeyLength = 32;
std::atomic<std::uint64_t> g_derivations{0};
constexpr std::uint32_t kKeychainBlobVersion = 3;

bool tag_is(const std::uint8_t* p, std::string_view tag) { return as_chars(ByteView(p, 4)) == tag; }

// One DER element inside [at, end): its content span, or none when the
// header is unreadable or the content runs past the end.
struct DerElement {
  std::size_t content = 0;
  std::size_t length = 0;
};
std::optional<DerElement> read_der(ByteView b, std::size_t at, std::size_t end) {
  if (end > b.size() || at + 2 > end) return std::nullopt;
  std::size_t p = at + 1;  // tags are not checked
  std::size_t length = b[p++];
  if (length & 0x80) {
    const std::size_t count = length & 0x7f;
    if (count < 1 || count > 4 || p + count > end) return std::nullopt;
    length = static_cast<std::size_t>(load_be(b.data() + p, count));
    p += count;
  }
  if (length > end - p) return std::nullopt;
  return DerElement{p, length};
}

std::map<std::string, Bytes> decode_attributes(ByteView b, DerElement outer) {
  std::map<std::string, Bytes> out;
  const std::size_t end = outer.content + outer.length;
  for (std::size_t at = outer.content; at < end;) {
    auto entry = read_der(b, at, end);
    if (!entry) break;
    const std::size_t entry_end = entry->content + entry->length;
    at = entry_end;
    auto name = read_der(b, entry->content, entry_end);
    if (!name) continue;  // this pair alone is lost
    std::string key(as_chars(b.subspan(name->content, name->length)));
    Bytes value;
    if (auto v = read_der(b, name->content + name->length, entry_end))
      value.assign(b.begin() + static_cast<std::ptrdiff_t>(v->content),
                   b.begin() + static_cast<std::ptrdiff_t>(v->content + v->length));
    out[std::move(key)] = std::move(value);
  }
  return out;
}

}  // namespace

KeyBag parse_keybag(ByteView b) {
  KeyBag bag;
  std::int64_t current_class = -1;
  for (std::size_t at = 0; b.size() - at >= 8;) {
    const std::uint8_t* tag = b.data() + at;
    const std::size_t length = static_cast<std::size_t>(load_be(b.data() + at + 4, 4));
    at += 8;
    if (length > b.size() - at) break;
    const ByteView value = b.subspan(at, length);
    const bool four = length == 4;
    if (tag_is(tag, "CLAS") && four) {
      current_class = static_cast<std::int64_t>(load_be(value.data(), 4));
    } else if (tag_is(tag, "ITER") && four) {
      bag.iterations = static_cast<std::uint32_t>(load_be(value.data(), 4));
    } else if (tag_is(tag, "DPIC") && four) {
      bag.dpic = static_cast<std::uint32_t>(load_be(value.data(), 4));
    } else if (tag_is(tag, "SALT")) {
      bag.salt.assign(value.begin(), value.end());
    } else if (tag_is(tag, "DPSL")) {
      bag.dpsl.assign(value.begin(), value.end());
    } else if (tag_is(tag, "WPKY") && current_class >= 0) {
      bag.wrapped_class_keys[static_cast<std::uint32_t>(current_class)].assign(value.begin(), value.end());
    }
    at += length;
  }
  return bag;
}

void wipe_class_keys(ClassKeys& keys) {
  for (auto& [cls, key] : keys) OPENSSL_cleanse(key.data(), key.size());
}

Result<Bytes> derive_password_key(const KeyBag& bag, std::string_view password, const Context& ctx) {
  g_derivations.fetch_add(1, std::memory_order_relaxed);
  if (!bag.dpsl.empty() && bag.dpic > 0) {
    Bytes first =
        TRY(pbkdf2_hmac(as_bytes(password), bag.dpsl, bag.dpic, kPasswordKeyLength, Pbkdf2Hash::kSha256, ctx));
    auto key = pbkdf2_hmac(first, bag.salt, bag.iterations, kPasswordKeyLength, Pbkdf2Hash::kSha1, ctx);
    OPENSSL_cleanse(first.data(), first.size());
    return key;
  }
  return pbkdf2_hmac(as_bytes(password), bag.salt, bag.iterations, kPasswordKeyLength, Pbkdf2Hash::kSha1, ctx);
}

std::uint64_t password_key_derivations_ForTesting() { return g_derivations.load(std::memory_order_relaxed); }

bool has_bounded_work(const KeyBag& bag) {
  return bag.iterations <= kMaxKeyBagIterations && bag.dpic <= kMaxKeyBagIterations;
}

Result<ClassKeys> unwrap_class_keys(const KeyBag& bag, std::string_view password, const Context& ctx) {
  if (!has_bounded_work(bag))
    return fail(Error(std::string(kErrKeyBagDamaged.name) + ": iteration counts " + std::to_string(bag.iterations) +
                      " and " + std::to_string(bag.dpic) + ", the bound is " + std::to_string(kMaxKeyBagIterations))
                    .with_id(kErrKeyBagDamaged));
  Bytes key = TRY(derive_password_key(bag, password, ctx));
  ClassKeys keys;
  for (const auto& [cls, wrapped] : bag.wrapped_class_keys)
    if (auto k = aes_unwrap_key(key, wrapped)) keys.emplace(cls, std::move(*k));
  OPENSSL_cleanse(key.data(), key.size());
  if (keys.empty()) return fail(Error(kErrKeyBagLocked));
  return keys;
}

Result<KeyBag> read_record_keybag(const std::filesystem::path& record, std::string_view password) {
  namespace dw = device::backup::words;
  const std::filesystem::path list = record / dw::kManifestPlist;
  const std::string bytes = TRY(read_file(list));
  auto manifest = plist::decode_plist_map(as_bytes(bytes));
  if (!manifest) return fail_wrap("backup record: decode " + list.string(), std::move(manifest).error());
  const plist::Value* flag = manifest->find(dw::kIsEncrypted);
  const bool encrypted = flag != nullptr && flag->is<plist::Boolean>() && flag->as<plist::Boolean>().value;
  if (!encrypted && !password.empty()) return fail(Error(kErrKeyBagLocked));
  // Without a usable keybag a plain record has nothing to unlock; an
  // encrypted one cannot be opened at all.
  const auto unusable = [&](std::string_view what) {
    if (!encrypted) return fail(Error(kErrKeyBagLocked));
    return fail(Error(std::string(kErrKeyBagDamaged.name) + ": " + std::string(what)).with_id(kErrKeyBagDamaged));
  };
  const plist::Value* keybag = manifest->find(words::kBackupKeyBag);
  if (keybag == nullptr || !keybag->is<plist::Data>() || keybag->as<plist::Data>().value.empty())
    return unusable("the manifest list holds none");
  KeyBag bag = parse_keybag(keybag->as<plist::Data>().value);
  if (bag.salt.empty()) return unusable("it has no salt");
  return bag;
}

Result<ClassKeys> load_keybag(const std::filesystem::path& record, std::string_view password, const Context& ctx) {
  const KeyBag bag = TRY(read_record_keybag(record, password));
  return unwrap_class_keys(bag, password, ctx);
}

std::optional<std::map<std::string, Bytes>> class_key_unwrap(const ClassKeys& keys, ByteView blob) {
  if (blob.size() < 16 || load_le(blob.data(), 4) != kKeychainBlobVersion) return std::nullopt;
  const auto cls = static_cast<std::uint32_t>(load_le(blob.data() + 4, 4));
  const std::size_t wrapped_length = static_cast<std::size_t>(load_le(blob.data() + 8, 4));
  if (wrapped_length > blob.size() - 12) return std::nullopt;
  auto class_key = keys.find(cls);
  if (class_key == keys.end()) return std::nullopt;
  auto item_key = aes_unwrap_key(class_key->second, blob.subspan(12, wrapped_length));
  if (!item_key) return std::nullopt;
  auto plain = aes_ctr(*item_key, blob.subspan(12 + wrapped_length));
  OPENSSL_cleanse(item_key->data(), item_key->size());
  if (!plain) return std::nullopt;
  auto outer = read_der(*plain, 0, plain->size());
  if (!outer) return std::nullopt;
  auto attributes = decode_attributes(*plain, *outer);
  OPENSSL_cleanse(plain->data(), plain->size());
  return attributes;
}

}  // namespace tobrin::unback::format
