// What the keychain reader needs of the backup keybag: the class keys a
// password unlocks, and one item's attributes decrypted with them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "unback/readers/personal/keychain_labels.h"

namespace tobrin::unback::personal {

using ClassKeys = std::map<std::uint32_t, Bytes>;

class KeybagAccess {
 public:
  virtual ~KeybagAccess() = default;
  // The unlocked class keys, nullopt when the password does not unlock the
  // record's keybag (or it has none); an error when unlocking is not possible.
  virtual Result<std::optional<ClassKeys>> load_keybag(const std::filesystem::path& record, std::string_view password) = 0;
  // The attributes of one item's protected data, nullopt when it does not decrypt.
  virtual std::optional<KeychainAttributes> class_key_unwrap(const ClassKeys& keys, ByteView data) = 0;
};

// Fails every unlock: a record is then only walked (tests).
std::shared_ptr<KeybagAccess> unavailable_keybag_access();
// The record's keybag through the backup format code.
std::shared_ptr<KeybagAccess> format_keybag_access();

}  // namespace tobrin::unback::personal
