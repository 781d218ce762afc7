#include "unback/readers/personal/keychain.h"

#include "unback/format/keybag.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <atomic>
#include <list>
#include <mutex>

#include "base/file_util.h"
#include "base/strings.h"
#include "plist/plist.h"
#include "unback/common/backup_db.h"
#include "unback/common/display_value.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/format/record_plists.h"
#include "unback/readers/personal/keychain_labels.h"

namespace tobrin::unback::personal {
namespace {

constexpr std::string_view kItemClasses[] = {"genp", "inet", "cert", "keys"};
constexpr std::size_t kMinItemData = 12;
constexpr int kWalkDepthLimit = 64;

// The first key present decides each field of a walked item.
constexpr std::string_view kClassKeys[] = {"class", "Class", "kSecClass"};
constexpr std::string_view kServiceKeys[] = {"svce", "service", "Service"};
constexpr std::string_view kAccountKeys[] = {"acct", "account", "Account"};
constexpr std::string_view kLabelKeys[] = {"labl", "label", "Label", "desc"};
constexpr std::string_view kAccessGroupKeys[] = {"agrp", "accessGroup", "AccessGroup"};
constexpr std::string_view kProtectionKeys[] = {"pdmn", "protection", "Protection"};
constexpr std::string_view kCreatedKeys[] = {"cdat", "created", "Created"};
constexpr std::string_view kModifiedKeys[] = {"mdat", "modified", "Modified"};
constexpr std::string_view kSecretKeys[] = {"data", "Data", "v_Data", "secret", "password", "Password"};
// Values under these (lower-cased) keys are secrets, never walked into.
constexpr std::string_view kSecretNames[] = {"data", "secret", "key", "v_data", "v_persistentref"};
constexpr std::string_view kSecretFragments[] = {"secret", "password", "passwd", "private"};

constexpr std::string_view kPasswordRequired = "keychain: backup password is required";
constexpr std::string_view kKeybagLocked = "keychain: backup password is wrong or the keybag cannot be unlocked";
constexpr std::string_view kCheckPasswordRequired = "keychain password check: backup password is required";
constexpr std::string_view kCheckKeybagLocked =
    "keychain password check: backup password is wrong or the keybag cannot be unlocked";

std::string join_key(std::initializer_list<const std::string*> parts) {
  std::string key;
  bool first = true;
  for (const std::string* p : parts) {
    if (!first) key.push_back('\0');
    key += *p;
    first = false;
  }
  return key;
}

std::string attribute_text(const KeychainAttributes& a, const char* name) {
  const auto it = a.find(name);
  return it == a.end() ? std::string() : keychain_trimmed_text(it->second);
}

// A stored time "YYYYMMDDhhmmss..." in the display layout; other texts as they stand.
std::string attribute_time(const KeychainAttributes& a, const char* name) {
  const std::string t = attribute_text(a, name);
  if (t.size() >= 14 && std::all_of(t.begin(), t.begin() + 14, [](char c) { return c >= '0' && c <= '9'; }))
    return t.substr(0, 4) + "-" + t.substr(4, 2) + "-" + t.substr(6, 2) + " " + t.substr(8, 2) + ":" + t.substr(10, 2) +
           ":" + t.substr(12, 2);
  return is_printable_text(t) ? t : std::string();
}

std::uint32_t le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

template <std::size_t N>
const plist::Value* first_present(const plist::Dictionary& d, const std::string_view (&keys)[N]) {
  for (auto k : keys)
    if (const plist::Value* v = d.find(k)) return v;
  return nullptr;
}

template <std::size_t N>
std::string walk_text(const plist::Dictionary& d, const std::string_view (&keys)[N]) {
  return common::format_display_value(first_present(d, keys));
}

bool is_secret_key(const std::string& key) {
  const std::string k = ascii_lower(key);
  for (auto n : kSecretNames)
    if (k == n) return true;
  for (auto f : kSecretFragments)
    if (k.find(f) != std::string::npos) return true;
  return false;
}

void walk(const plist::Value* node, std::vector<KeychainItem>& out, std::set<std::string>& seen, std::size_t limit,
          int depth) {
  if (out.size() >= limit || node == nullptr || depth > kWalkDepthLimit) return;
  if (const auto* array = node->get_if<plist::Array>()) {
    for (const auto& v : array->items) {
      walk(&v, out, seen, limit, depth + 1);
      if (out.size() >= limit) return;
    }
    return;
  }
  const auto* d = node->get_if<plist::Dictionary>();
  if (!d) return;
  KeychainItem item;
  item.Class = walk_text(*d, kClassKeys);
  item.Service = walk_text(*d, kServiceKeys);
  item.Account = walk_text(*d, kAccountKeys);
  item.Label = walk_text(*d, kLabelKeys);
  item.AccessGroup = walk_text(*d, kAccessGroupKeys);
  item.Protection = walk_text(*d, kProtectionKeys);
  item.Created = walk_text(*d, kCreatedKeys);
  item.Modified = walk_text(*d, kModifiedKeys);
  item.Secret = common::keychain_attribute_text(first_present(*d, kSecretKeys), keychain_bytes_text);
  if (!(item.Class.empty() && item.Service.empty() && item.Account.empty() && item.Label.empty() &&
        item.AccessGroup.empty())) {
    std::string key =
        join_key({&item.Class, &item.Service, &item.Account, &item.Label, &item.AccessGroup, &item.Protection});
    if (seen.insert(std::move(key)).second) out.push_back(std::move(item));
  }
  for (std::size_t i = 0; i < d->size(); ++i) {
    if (out.size() >= limit) return;
    if (!is_secret_key(d->entries[i].key)) walk(&d->entries[i].value, out, seen, limit, depth + 1);
  }
}

// ---- the class-key cache ----

constexpr std::size_t kCacheEntries = 8;

struct CacheEntry {
  std::string record;
  std::array<unsigned char, 32> manifest{};
  std::array<unsigned char, 32> password{};
  ClassKeys keys;
};

std::mutex g_cache_mu;
std::atomic<int> g_derivations{0};
std::list<CacheEntry> g_cache;  // most recent first

std::array<unsigned char, 32> digest(ByteView data, bool keyed) {
  static const std::array<unsigned char, 32> process_key = [] {
    std::array<unsigned char, 32> k{};
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) k.fill(0x5c);
    return k;
  }();
  std::array<unsigned char, 32> out{};
  unsigned int n = 0;
  if (keyed) {
    HMAC(EVP_sha256(), process_key.data(), static_cast<int>(process_key.size()), data.data(), data.size(), out.data(), &n);
  } else {
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
  }
  return out;
}

void wipe(ClassKeys& keys) {
  for (auto& [cls, key] : keys) OPENSSL_cleanse(key.data(), key.size());
}

}  // namespace

std::vector<KeychainItem> decrypt_keychain_items(const plist::Dictionary& root, const ClassKeys& keys,
                                                 std::size_t limit, KeybagAccess& access) {
  std::vector<KeychainItem> out;
  if (keys.empty()) return out;
  std::set<std::string> seen;
  for (std::string_view class_name : kItemClasses) {
    const plist::Value* list = root.find(class_name);
    const auto* array = list ? list->get_if<plist::Array>() : nullptr;
    if (!array) continue;
    for (const auto& element : array->items) {
      const auto* d = element.get_if<plist::Dictionary>();
      if (!d) continue;
      const plist::Value* v = d->find("v_Data");
      const auto* data = v ? v->get_if<plist::Data>() : nullptr;
      if (!data || data->value.size() < kMinItemData) continue;
      auto attributes = access.class_key_unwrap(keys, data->value);
      if (!attributes) continue;
      KeychainItem item;
      item.Class = keychain_kind_label(class_name);
      item.Service = attribute_text(*attributes, "svce");
      item.Account = attribute_text(*attributes, "acct");
      item.Label = attribute_text(*attributes, "labl");
      item.AccessGroup = attribute_text(*attributes, "agrp");
      item.Protection = keychain_class_label(le32(data->value, 4));
      item.Created = attribute_time(*attributes, "cdat");
      item.Modified = attribute_time(*attributes, "mdat");
      item.Secret = keychain_data_text(class_name, *attributes);
      if (item.Service.empty()) item.Service = attribute_text(*attributes, "srvr");
      if (item.Label.empty()) item.Label = attribute_text(*attributes, "desc");
      const auto secret = attributes->find("v_Data");
      item.IsLogin = class_name == "inet" && item.AccessGroup == kWebLoginAccessGroup && secret != attributes->end() &&
                     is_printable_bytes(secret->second);
      for (auto& [name, value] : *attributes) OPENSSL_cleanse(value.data(), value.size());
      if (item.Service.empty() && item.Account.empty() && item.Label.empty() && item.AccessGroup.empty()) continue;
      std::string key = join_key({&item.Class, &item.Service, &item.Account, &item.AccessGroup, &item.Label});
      if (!seen.insert(std::move(key)).second) continue;
      out.push_back(std::move(item));
      if (out.size() >= limit) return out;
    }
  }
  return out;
}

void walk_keychain_items(const plist::Value* node, std::vector<KeychainItem>& out, std::set<std::string>& seen,
                         std::size_t limit) {
  walk(node, out, seen, limit, 0);
}

Result<std::optional<ClassKeys>> cached_keybag(const std::string& record, const std::string& password,
                                               KeybagAccess& access) {
  auto manifest = read_file(std::filesystem::path(record) / "Manifest.plist");
  const auto manifest_digest = digest(manifest ? as_bytes(*manifest) : ByteView(), false);
  const auto password_digest = digest(as_bytes(password), true);
  if (manifest) {
    std::lock_guard lock(g_cache_mu);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
      if (it->record == record && it->manifest == manifest_digest && it->password == password_digest) {
        g_cache.splice(g_cache.begin(), g_cache, it);
        return std::optional<ClassKeys>(g_cache.front().keys);
      }
    }
  }
  ++g_derivations;
  auto keys = TRY(access.load_keybag(record, password));
  if (!keys || !manifest) return keys;
  std::lock_guard lock(g_cache_mu);
  g_cache.push_front(CacheEntry{record, manifest_digest, password_digest, *keys});
  if (g_cache.size() > kCacheEntries) {
    wipe(g_cache.back().keys);
    g_cache.pop_back();
  }
  return keys;
}

int keybag_derivations_ForTesting() { return g_derivations.load(); }

void clear_keybag_cache_ForTesting() {
  std::lock_guard lock(g_cache_mu);
  for (auto& e : g_cache) wipe(e.keys);
  g_cache.clear();
}

Result<std::vector<KeychainItem>> load_keychain(const std::string& unback_path, const std::string& password,
                                                KeybagAccess& access) {
  std::vector<KeychainItem> out;
  if (!common::is_tree_file(unback_path, common::tree::kKeychainPlist)) return out;
  auto read = common::read_tree_plist(unback_path, common::tree::kKeychainPlist);
  if (!read) return fail(common::unreadable_data(common::tree::kKeychainPlist, Error::wrap("keychain", std::move(read).error())));
  const plist::Dictionary root = std::move(*read);
  const std::string record = format::strip_unback_suffix(unback_path).string();
  auto encrypted = format::is_record_encrypted(unback_path);
  if (encrypted && *encrypted) {
    if (password.empty()) return fail(std::string(kPasswordRequired));
    auto keys = TRY(cached_keybag(record, password, access));
    if (!keys) return fail(std::string(kKeybagLocked));
    return decrypt_keychain_items(root, *keys, kDecryptedKeychainLimit, access);
  }
  if (auto keys = cached_keybag(record, "", access); keys && *keys)
    out = decrypt_keychain_items(root, **keys, kDecryptedKeychainLimit, access);
  if (out.empty()) {
    std::set<std::string> seen;
    const plist::Value node(root);
    walk_keychain_items(&node, out, seen, kWalkedKeychainLimit);
  }
  return out;
}

Result<void> check_keychain_password(const std::string& unback_path, const std::string& password,
                                     KeybagAccess& access) {
  auto encrypted = format::is_record_encrypted(unback_path);
  if (!encrypted || !*encrypted) return {};
  if (password.empty()) return fail(std::string(kCheckPasswordRequired));
  const auto keys = TRY(cached_keybag(format::strip_unback_suffix(unback_path).string(), password, access));
  if (!keys) return fail(std::string(kCheckKeybagLocked));
  return {};
}

namespace {

class UnavailableKeybag final : public KeybagAccess {
 public:
  Result<std::optional<ClassKeys>> load_keybag(const std::filesystem::path&, std::string_view) override {
    return fail("the backup keybag is not available in this build");
  }
  std::optional<KeychainAttributes> class_key_unwrap(const ClassKeys&, ByteView) override { return std::nullopt; }
};

// The record's own keybag, unlocked by the backup format code.
class FormatKeybag final : public KeybagAccess {
 public:
  Result<std::optional<ClassKeys>> load_keybag(const std::filesystem::path& record, std::string_view password) override {
    auto keys = format::load_keybag(record, password);
    if (keys) return std::optional<ClassKeys>(std::move(*keys));
    if (keys.error().is(format::kErrKeyBagLocked)) return std::optional<ClassKeys>();
    return fail(std::move(keys).error());
  }
  std::optional<KeychainAttributes> class_key_unwrap(const ClassKeys& keys, ByteView data) override {
    return format::class_key_unwrap(keys, data);
  }
};

}  // namespace

std::shared_ptr<KeybagAccess> unavailable_keybag_access() { return std::make_shared<UnavailableKeybag>(); }
std::shared_ptr<KeybagAccess> format_keybag_access() { return std::make_shared<FormatKeybag>(); }

}  // namespace tobrin::unback::personal
