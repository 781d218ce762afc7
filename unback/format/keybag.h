// The keybag of an encrypted backup record: its TLV records, the password
// key derived from its salts, the class keys it wraps, and the decryption
// of keychain item blobs with those class keys. An unlock that fails says
// why by identity (a wrong password, a keybag nothing can open); the
// decryption of an item is "none" when it fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/context.h"
#include "base/result.h"

namespace tobrin::unback::format {

struct KeyBag {
  Bytes salt;
  Bytes dpsl;  // second salt
  std::uint32_t iterations = 0;
  std::uint32_t dpic = 0;  // second iteration count
  std::map<std::uint32_t, Bytes> wrapped_class_keys;
  bool operator==(const KeyBag&) const = default;
};

using ClassKeys = std::map<std::uint32_t, Bytes>;
// Overwrites every key's bytes before the map lets them go.
void wipe_class_keys(ClassKeys& keys);

// Always a keybag: parsing stops at a record that runs past the end, a key
// before any class is ignored, a later key of a class replaces the earlier.
KeyBag parse_keybag(ByteView bytes);

// The key that unwraps the class keys: PBKDF2-SHA256 over the second salt
// first when the keybag has one, then PBKDF2-SHA1; 32 bytes. The context's
// error once it ends (checked between slices of iterations).
Result<Bytes> derive_password_key(const KeyBag& bag, std::string_view password,
                                  const Context& ctx = Context::background());
// How many password keys this process has begun to derive.
std::uint64_t password_key_derivations_ForTesting();

// Devices write 10,000,000 rounds for the second salt; a count above four
// times that is a hostile keybag that would hold the unlock for hours.
inline constexpr std::uint32_t kMaxKeyBagIterations = 40'000'000;
bool has_bounded_work(const KeyBag& bag);

// The password opens nothing: no class key unwraps under it, or a password
// is given for a record not marked encrypted (or one without a keybag).
extern const ErrorId kErrKeyBagLocked;
// No password can open the keybag of a record marked encrypted: it is
// missing, has no salt, or asks for more rounds than the bound (a damaged or
// hostile record, not a wrong password).
extern const ErrorId kErrKeyBagDamaged;

// Only classes whose key unwraps under the password key. kErrKeyBagLocked
// when none does; kErrKeyBagDamaged, with nothing derived, when either
// iteration count is above the bound; the context's error when it ends
// during the derivation.
Result<ClassKeys> unwrap_class_keys(const KeyBag& bag, std::string_view password,
                                    const Context& ctx = Context::background());

// The keybag of the record's manifest list, with nothing derived: its read
// or decode error, or the refusals above that need no derivation (a password
// for a plain record, an encrypted one without a usable keybag).
Result<KeyBag> read_record_keybag(const std::filesystem::path& record, std::string_view password);

// read_record_keybag, then unwrap_class_keys.
Result<ClassKeys> load_keybag(const std::filesystem::path& record, std::string_view password,
                              const Context& ctx = Context::background());

// One keychain item: version 3, little-endian class and wrapped-key length,
// the item key unwrapped with the class key, the rest AES-CTR. The DER body
// maps attribute names to values (an entry without a readable value maps to
// empty, one without a readable name is skipped, an unreadable entry ends the
// map); none when the blob, key or outer element is unreadable.
std::optional<std::map<std::string, Bytes>> class_key_unwrap(const ClassKeys& keys, ByteView blob);

}  // namespace tobrin::unback::format
