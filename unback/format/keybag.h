// The keybag of an encrypted backup record: its TLV records, the password
// key derived from its salts, the class keys it wraps, and the decryption
// of keychain item blobs with those class keys. Every failure is "none":
// callers word wrong passwords and damaged data themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace tobrin::unback::format {

struct KeyBag {
  Bytes salt;
  Bytes dpsl;  // second salt
  std::uint32_t iterations = 0;
  std::uint32_t dpic = 0;  // second iteration count
  std::map<std::uint32_t, Bytes> wrapped_class_keys;
};

using ClassKeys = std::map<std::uint32_t, Bytes>;

// Always a keybag: parsing stops at a record that runs past the end, a key
// before any class is ignored, a later key of a class replaces the earlier.
KeyBag parse_keybag(ByteView bytes);

// The key that unwraps the class keys: PBKDF2-SHA256 over the second salt
// first when the keybag has one, then PBKDF2-SHA1; 32 bytes.
Bytes derive_password_key(const KeyBag& bag, std::string_view password);

// Devices write 10,000,000 rounds for the second salt; a count above four
// times that is a hostile keybag that would hold the unlock for hours.
inline constexpr std::uint32_t kMaxKeyBagIterations = 40'000'000;
bool has_bounded_work(const KeyBag& bag);

// Only classes whose key unwraps under the password key; none when none does
// or when either iteration count is above the bound (nothing derived then).
std::optional<ClassKeys> unwrap_class_keys(const KeyBag& bag, std::string_view password);

// Reads the record's manifest list. None when it cannot be read, when a
// password is given for a record not marked encrypted, when the keybag is
// missing or has no salt, or when no class key unwraps (a wrong password).
std::optional<ClassKeys> load_keybag(const std::filesystem::path& record, std::string_view password);

// One keychain item: version 3, little-endian class and wrapped-key length,
// the item key unwrapped with the class key, the rest AES-CTR. The DER body
// maps attribute names to values (an entry without a readable value maps to
// empty, one without a readable name is skipped, an unreadable entry ends the
// map); none when the blob, key or outer element is unreadable.
std::optional<std::map<std::string, Bytes>> class_key_unwrap(const ClassKeys& keys, ByteView blob);

}  // namespace tobrin::unback::format
