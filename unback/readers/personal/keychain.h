// The keychain of an extracted backup tree: the items of an encrypted backup
// decrypted with the keybag's class keys, else the items whose attributes a
// walk of the keychain property list finds in plain.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"
#include "plist/value.h"
#include "unback/readers/personal/keybag_access.h"

namespace tobrin::unback::personal {

struct KeychainItem {
  std::string Class;
  std::string Service;
  std::string Account;
  std::string Label;
  std::string AccessGroup;
  std::string Protection;
  std::string Created;
  std::string Modified;
  std::string Secret;
  bool IsLogin = false;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Class", &KeychainItem::Class),
                      json_field("Service", &KeychainItem::Service),
                      json_field("Account", &KeychainItem::Account),
                      json_field("Label", &KeychainItem::Label),
                      json_field("AccessGroup", &KeychainItem::AccessGroup),
                      json_field("Protection", &KeychainItem::Protection),
                      json_field("Created", &KeychainItem::Created),
                      json_field("Modified", &KeychainItem::Modified),
                      json_field("Secret", &KeychainItem::Secret),
                      json_field("IsLogin", &KeychainItem::IsLogin)};
  }
};

inline constexpr std::size_t kDecryptedKeychainLimit = 5000;
inline constexpr std::size_t kWalkedKeychainLimit = 2000;
// The access group of the web logins that the system saves.
inline constexpr std::string_view kWebLoginAccessGroup = "com.apple.cfnetwork";

std::vector<KeychainItem> decrypt_keychain_items(const plist::Dictionary& root, const ClassKeys& keys,
                                                 std::size_t limit, KeybagAccess& access);
// Appends the items found below `node`; `seen` holds the de-duplication keys
// of the whole walk.
void walk_keychain_items(const plist::Value* node, std::vector<KeychainItem>& out, std::set<std::string>& seen,
                         std::size_t limit);

// No keychain file: []. An encrypted record needs the password that unlocks
// its keybag; an unencrypted one is decrypted with the empty password when
// it has a keybag, else walked.
Result<std::vector<KeychainItem>> load_keychain(const std::string& unback_path, const std::string& password,
                                                KeybagAccess& access);

// Succeeds for a record that is not encrypted, or when the password
// unlocks its keybag; a blank password or one that does not unlock fails.
Result<void> check_keychain_password(const std::string& unback_path, const std::string& password,
                                     KeybagAccess& access);

// The class keys of a record and password, derived once and then kept in
// memory only (a few entries, keyed by record, manifest bytes and a keyed
// digest of the password).
Result<std::optional<ClassKeys>> cached_keybag(const std::string& record, const std::string& password,
                                               KeybagAccess& access);
void clear_keybag_cache_ForTesting();
// How often the keybag was unlocked (a key derivation) in this process.
int keybag_derivations_ForTesting();

}  // namespace tobrin::unback::personal
