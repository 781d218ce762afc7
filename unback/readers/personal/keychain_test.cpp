#include "unback/readers/personal/keychain.h"

#include "base/file_util.h"
#include "plist/plist.h"
#include "unback/readers/personal/testing/keychain_test_env.h"

namespace tobrin::unback::personal {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A keybag stand-in: the password "pw" unlocks classes 6 to 11; an item's
// protected data "decrypts" to the attributes registered for those bytes
// when its class key is there.
class FakeKeybag final : public KeybagAccess {
 public:
  Result<std::optional<ClassKeys>> load_keybag(const std::filesystem::path& record, std::string_view password) override {
    ++loads;
    records.push_back(record.string());
    if (password != unlocking) return std::optional<ClassKeys>();
    ClassKeys keys;
    for (std::uint32_t c = 6; c <= 11; ++c) keys[c] = Bytes(32, static_cast<std::uint8_t>(c));
    return std::optional<ClassKeys>(std::move(keys));
  }
  std::optional<KeychainAttributes> class_key_unwrap(const ClassKeys& keys, ByteView data) override {
    const std::uint32_t cls = data[4];
    if (!keys.contains(cls)) return std::nullopt;
    const auto it = items.find(Bytes(data.begin(), data.end()));
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  // The protected data of a new item: version 3, the class, an id.
  Bytes add(KeychainAttributes attributes, std::uint32_t protection = 7) {
    Bytes data = {3, 0, 0, 0, static_cast<std::uint8_t>(protection), 0, 0, 0, 4, 0, 0, 0};
    const auto n = static_cast<std::uint32_t>(items.size());
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    items[data] = std::move(attributes);
    return data;
  }

  std::string unlocking = "pw";
  std::map<Bytes, KeychainAttributes> items;
  int loads = 0;
  std::vector<std::string> records;
};

class KeychainTest : public KeychainTestBase {
 protected:
  KeybagAccess& access() override { return keybag; }
  void write_manifest(bool encrypted) {
    plist::Dictionary m;
    m.add("IsEncrypted", plist::make_bool(encrypted));
    m.add("BackupKeyBag", plist::make_data(bytes("keybag")));
    MUST(write_file_atomic(std::filesystem::path(record()) / "Manifest.plist", MUST(plist::encode_plist(m, plist::Encoding::kBinary))));
  }
  void write_keychain(const plist::Dictionary& root) {
    std::filesystem::create_directories(unback() + "/var/Keychains");
    MUST(write_file_atomic(unback() + "/var/Keychains/keychain-backup.plist",
                           MUST(plist::encode_plist(plist::Value(root), plist::Encoding::kXml))));
  }
  // A root with one array per class of the entries' protected data.
  static plist::Dictionary root_of(const std::map<std::string, std::vector<Bytes>>& classes) {
    plist::Dictionary root;
    for (const auto& [name, entries] : classes) {
      plist::Array a;
      for (const auto& data : entries) {
        plist::Dictionary e;
        e.add("v_Data", plist::make_data(data));
        e.add("v_PersistentRef", plist::make_data(bytes("ref")));
        a.items.push_back(plist::Value(std::move(e)));
      }
      root.add(name, plist::Value(std::move(a)));
    }
    return root;
  }
  FakeKeybag keybag;
};

TEST_F(KeychainTest, NoKeychainFileIsAnEmptyListBeforeAnyPasswordCheck) {
  std::filesystem::create_directories(record());
  write_manifest(true);
  EXPECT_TRUE(load("").empty());
  EXPECT_EQ(keybag.loads, 0);
}

TEST_F(KeychainTest, AnEncryptedRecordNeedsThePasswordThatUnlocksIt) {
  std::filesystem::create_directories(record());
  write_manifest(true);
  write_keychain(root_of({{"genp", {keybag.add({{"svce", bytes("AirPort")}, {"acct", bytes("Home")}, {"v_Data", bytes("pw1")}})}}}));
  expect_password_checked(
      "nope", "pw",
      R"({"Class":"Password","Service":"AirPort","Account":"Home","Label":"","AccessGroup":"",)"
      R"("Protection":"After First Unlock","Created":"","Modified":"","Secret":"pw1","IsLogin":false})");
  EXPECT_EQ(keybag.records.back(), record());
}

TEST_F(KeychainTest, ClassKeysAreDerivedOncePerRecordManifestAndPassword) {
  std::filesystem::create_directories(record());
  write_manifest(true);
  write_keychain(root_of({{"genp", {keybag.add({{"svce", bytes("s")}})}}}));
  ASSERT_TRUE(check_keychain_password(unback(), "pw", keybag));
  ASSERT_EQ(load("pw").size(), 1u);
  ASSERT_EQ(load("pw").size(), 1u);
  EXPECT_EQ(keybag.loads, 1);
  EXPECT_FALSE(check_keychain_password(unback(), "bad", keybag));
  EXPECT_FALSE(check_keychain_password(unback(), "bad", keybag));
  EXPECT_EQ(keybag.loads, 3);  // a failed unlock is not kept
  write_manifest(true);        // the same bytes: still known
  (void)load("pw");
  EXPECT_EQ(keybag.loads, 3);
  plist::Dictionary m;
  m.add("IsEncrypted", plist::make_bool(true));
  m.add("BackupKeyBag", plist::make_data(bytes("another keybag")));
  MUST(write_file_atomic(std::filesystem::path(record()) / "Manifest.plist", MUST(plist::encode_plist(m, plist::Encoding::kBinary))));
  (void)load("pw");
  EXPECT_EQ(keybag.loads, 4);
}

TEST_F(KeychainTest, DecryptedItemsFollowTheReadersRules) {
  std::filesystem::create_directories(record());
  write_manifest(true);
  const std::string group = "com.apple.cfnetwork";
  std::vector<Bytes> genp = {
      keybag.add({{"svce", bytes("Mail")}, {"acct", bytes(std::string("me\0\0", 4))}, {"labl", bytes(std::string("a\0b\0", 4))},
                  {"agrp", bytes("apple")}, {"v_Data", bytes("first")}, {"cdat", bytes("20240102030405Z")},
                  {"mdat", bytes("20240203040506.5Z")}}),
      keybag.add({{"svce", bytes("Mail")}, {"acct", bytes("me")}, {"labl", bytes(std::string("a\0b", 3))}, {"agrp", bytes("apple")},
                  {"v_Data", bytes("second")}},
                 9),
      Bytes{3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0},                                 // 11 bytes
      keybag.add({{"svce", bytes("no key")}}, 5),                              // a class the keybag lacks
      Bytes{3, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9, 9},                       // does not decrypt
      keybag.add({{"srvr", bytes("srv.example")}, {"desc", bytes("described")}, {"v_Data", Bytes{0, 1}}}),
      keybag.add({{"v_Data", bytes("nothing else")}}),
      keybag.add({{"svce", bytes("g")}, {"agrp", bytes(group)}, {"v_Data", bytes("pw")}}),
  };
  std::vector<Bytes> inet = {
      keybag.add({{"srvr", bytes("web.example")}, {"acct", bytes("a")}, {"agrp", bytes(group)}, {"v_Data", bytes("pw")}}),
      keybag.add({{"srvr", bytes("web.example")}, {"acct", bytes("b")}, {"agrp", bytes(group)}, {"v_Data", Bytes{0xFF, 0}}}),
      keybag.add({{"srvr", bytes("web.example")}, {"acct", bytes("c")}, {"agrp", bytes(group + "2")}, {"v_Data", bytes("pw")}}),
      keybag.add({{"srvr", bytes("web.example")}, {"acct", bytes("d")}, {"agrp", bytes(group)}}),
  };
  plist::Dictionary root = root_of({{"genp", genp}, {"inet", inet}});
  root.add("cert", plist::make_string("not an array"));
  write_keychain(root);
  const auto items = load("pw");
  ASSERT_EQ(items.size(), 7u);
  expect_reader_rules(items);
  EXPECT_FALSE(items[6].IsLogin);  // no secret
}

TEST_F(KeychainTest, AtMostFiveThousandDecryptedItems) {
  std::filesystem::create_directories(record());
  write_manifest(true);
  std::vector<Bytes> genp;
  for (int i = 0; i < 6000; ++i) genp.push_back(keybag.add({{"svce", bytes("s")}, {"acct", bytes(std::to_string(i))}}));
  write_keychain(root_of({{"genp", genp}}));
  const auto items = load("pw");
  ASSERT_EQ(items.size(), 5000u);
  EXPECT_EQ(items.back().Account, "4999");
}

TEST_F(KeychainTest, AnUnencryptedRecordTriesTheEmptyPasswordThenWalks) {
  std::filesystem::create_directories(record());
  write_manifest(false);
  keybag.unlocking = "";
  write_keychain(root_of({{"keys", {keybag.add({{"labl", bytes("k")}, {"v_Data", Bytes{0x30, 0x82}}}, 8)}}}));
  expect_one_key_whatever_the_password("ignored");
  // Without the keybag code the record is still walked.
  auto none = unavailable_keybag_access();
  EXPECT_TRUE(MUST(load_keychain(unback(), "", *none)).empty());
}

TEST_F(KeychainTest, TheWalkFindsPlainItemsWithoutEnteringSecrets) {
  std::filesystem::create_directories(record());
  write_manifest(false);
  auto dict = [](std::initializer_list<std::pair<const char*, plist::Value>> kv) {
    plist::Dictionary d;
    for (const auto& [k, v] : kv) d.add(k, v);
    return plist::Value(std::move(d));
  };
  const plist::Value nested = dict({{"svce", plist::make_string("hidden")}, {"acct", plist::make_string("x")}});
  plist::Array inner;
  inner.items.push_back(dict({{"svce", plist::make_string("inner")}}));
  plist::Array list;
  list.items.push_back(dict({{"svce", plist::make_string("Wi-Fi")},
                             {"acct", plist::make_string("  net  ")},
                             {"v_Data", plist::make_data(bytes("plain secret"))},
                             {"password", nested},
                             {"pdmn", plist::make_string("ck")}}));
  list.items.push_back(dict({{"svce", plist::make_string("")},
                             {"service", plist::make_string("ignored")},
                             {"acct", plist::make_string("a2")},
                             {"entries", plist::Value(std::move(inner))}}));
  list.items.push_back(dict({{"svce", plist::make_string("Wi-Fi")}, {"acct", plist::make_string("net")}, {"pdmn", plist::make_string("ck")}}));
  list.items.push_back(dict({{"svce", plist::make_string("Wi-Fi")}, {"acct", plist::make_string("net")}, {"pdmn", plist::make_string("dk")}}));
  list.items.push_back(dict({{"service", plist::make_string("s3")}, {"My_Secret_Box", nested}, {"privateKeys", nested}, {"key", nested},
                             {"data", plist::make_data(Bytes{1, 2})}}));
  plist::Dictionary root;
  root.add("plain", plist::Value(std::move(list)));
  write_keychain(root);
  EXPECT_EQ(walked(load("")),
            (std::vector<std::string>{"Wi-Fi|net|ck|plain secret", "Wi-Fi|net|dk|", "inner|||", "s3|||[binary]", "|a2||"}));
}

TEST_F(KeychainTest, TheWalkStopsAtTwoThousandAndAtItsDepthLimit) {
  plist::Array many;
  for (int i = 0; i < 2500; ++i) {
    plist::Dictionary d;
    d.add("acct", plist::make_string(std::to_string(i)));
    many.items.push_back(plist::Value(std::move(d)));
  }
  std::vector<KeychainItem> out;
  std::set<std::string> seen;
  const plist::Value node(std::move(many));
  walk_keychain_items(&node, out, seen, kWalkedKeychainLimit);
  EXPECT_EQ(out.size(), 2000u);
  plist::Value deep = [] {
    plist::Dictionary d;
    d.add("acct", plist::make_string("bottom"));
    return plist::Value(std::move(d));
  }();
  for (int i = 0; i < 5000; ++i) {
    plist::Array a;
    a.items.push_back(std::move(deep));
    deep = plist::Value(std::move(a));
  }
  out.clear();
  seen.clear();
  walk_keychain_items(&deep, out, seen, kWalkedKeychainLimit);
  EXPECT_TRUE(out.empty());
}

TEST_F(KeychainTest, ADamagedKeychainFailsWhateverThePassword) {
  std::filesystem::create_directories(record());
  write_manifest(true);
  std::filesystem::create_directories(unback() + "/var/Keychains");
  std::ofstream(unback() + "/var/Keychains/keychain-backup.plist") << "not a property list";
  expect_damaged_keychain_fails();
  EXPECT_EQ(keybag.loads, 0);
}

}  // namespace
}  // namespace tobrin::unback::personal
