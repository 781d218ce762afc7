#include "unback/readers/personal/keychain.h"

#include "unback/readers/personal/testing/keychain_test_env.h"

namespace tobrin::unback::personal {
namespace {

using nlohmann::json;

class KeychainCryptoTest : public KeychainTestBase {
 protected:
  KeybagAccess& access() override { return *keybag_; }
  std::shared_ptr<KeybagAccess> keybag_ = format_keybag_access();
  // Writes the record's manifest and the tree's keychain through Python.
  void make(json spec) {
    spec["record"] = record();
    spec["tree"] = unback();
    const auto path = dir.path() / "spec.json";
    std::ofstream(path) << spec.dump();
    const auto out = test_util::run_program({"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/make_keychain.py", path.string()});
    ASSERT_EQ(out.exit_code, 0) << out.out;
  }
};

json attrs(std::initializer_list<std::pair<const char*, json>> a) {
  json o = json::object();
  for (const auto& [k, v] : a) o[k] = v;
  return o;
}
json item(json attributes, int protection = 7) { return {{"protection", protection}, {"attrs", std::move(attributes)}}; }
json hex(const std::string& h) { return {{"hex", h}}; }

TEST_F(KeychainCryptoTest, NoKeychainFileIsAnEmptyListEvenWithoutAPassword) {
  make({{"password", "pw"}, {"items", json::object()}});
  std::filesystem::remove(unback() + "/var/Keychains/keychain-backup.plist");
  EXPECT_TRUE(load("").empty());
  EXPECT_EQ(test_util::records_json(load_keychain(unback(), "", access())).dump(), "[]");
}

TEST_F(KeychainCryptoTest, PasswordsAreAskedForCheckedAndThenUnlockTheItems) {
  make({{"password", "right"},
        {"items", {{"genp", {item(attrs({{"svce", "AirPort"}, {"acct", "Home WiFi"}, {"v_Data", "wifi-pass"}}))}}}}});
  expect_password_checked(
      "nope", "right",
      R"({"Class":"Password","Service":"AirPort","Account":"Home WiFi","Label":"","AccessGroup":"",)"
      R"("Protection":"After First Unlock","Created":"","Modified":"","Secret":"wifi-pass","IsLogin":false})");
}

TEST_F(KeychainCryptoTest, TheKeyIsDerivedOncePerRecordAndPassword) {
  make({{"password", "right"}, {"items", {{"genp", {item(attrs({{"svce", "s"}, {"v_Data", "x"}}))}}}}});
  const int before = keybag_derivations_ForTesting();
  ASSERT_TRUE(check_keychain_password(unback(), "right", access()));
  ASSERT_EQ(load("right").size(), 1u);
  ASSERT_EQ(load("right").size(), 1u);
  EXPECT_EQ(keybag_derivations_ForTesting() - before, 1);
  EXPECT_FALSE(check_keychain_password(unback(), "wrong", access()));
  EXPECT_FALSE(check_keychain_password(unback(), "wrong", access()));
  EXPECT_EQ(keybag_derivations_ForTesting() - before, 3);  // a failure is not kept
  make({{"password", "right"}, {"items", {{"genp", {item(attrs({{"svce", "s2"}, {"v_Data", "x"}}))}}}}});
  const auto items = load("right");  // a new keybag: derived again
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Service, "s2");
  EXPECT_EQ(keybag_derivations_ForTesting() - before, 4);
}

TEST_F(KeychainCryptoTest, DecryptedItemsFollowTheReadersRules) {
  const std::string login_group = "com.apple.cfnetwork";
  json genp = json::array({
      item(attrs({{"svce", "Mail"}, {"acct", hex("6D65000000")}, {"labl", hex("61006200")}, {"agrp", "apple"},
                  {"v_Data", "first"}, {"cdat", "20240102030405Z"}, {"mdat", "20240203040506Z"}})),
      // The same item again with another protection class: dropped.
      item(attrs({{"svce", "Mail"}, {"acct", "me"}, {"labl", hex("610062")}, {"agrp", "apple"}, {"v_Data", "second"}}), 9),
      {{"data_hex", "0300000007000000000000"}},                                           // 11 bytes
      {{"version", 2}, {"protection", 7}, {"attrs", attrs({{"svce", "v2"}})}},           // old version
      item(attrs({{"svce", "no class key"}}), 5),                                          // class without a key
      {{"protection", 6}, {"wrap_class", 7}, {"attrs", attrs({{"svce", "bad wrap"}})}},   // unwrap fails
      {{"protection", 7}, {"plain_hex", "318030060C01610401"}},                             // outer length 0x80
      {{"protection", 7}, {"plain_hex", "3185000000000A"}},                                 // five length bytes
      {{"protection", 7}, {"plain_hex", "31FF"}},                                           // longer than the data
      item(attrs({{"srvr", "srv.example"}, {"desc", "described"}, {"v_Data", hex("0001")}})),
      item(attrs({{"v_Data", "nothing else"}})),
  });
  json inet = json::array({
      item(attrs({{"srvr", "web.example"}, {"acct", "a"}, {"agrp", login_group}, {"v_Data", "pw"}})),
      item(attrs({{"srvr", "web.example"}, {"acct", "b"}, {"agrp", login_group}, {"v_Data", hex("FF00")}})),
      item(attrs({{"srvr", "web.example"}, {"acct", "c"}, {"agrp", "com.apple.cfnetwork2"}, {"v_Data", "pw"}})),
  });
  json genp_login = item(attrs({{"svce", "g"}, {"agrp", login_group}, {"v_Data", "pw"}}));
  genp.push_back(genp_login);
  make({{"password", "pw"}, {"items", {{"genp", genp}, {"inet", inet}}}});
  const auto items = load("pw");
  ASSERT_EQ(items.size(), 6u);
  expect_reader_rules(items);
}

TEST_F(KeychainCryptoTest, AtMostFiveThousandDecryptedItems) {
  json genp = json::array();
  for (int i = 0; i < 6000; ++i) genp.push_back(item(attrs({{"svce", "s"}, {"acct", std::to_string(i)}})));
  make({{"password", "pw"}, {"items", {{"genp", genp}}}});
  const auto items = load("pw");
  ASSERT_EQ(items.size(), 5000u);
  EXPECT_EQ(items.back().Account, "4999");
}

TEST_F(KeychainCryptoTest, AnUnencryptedRecordIsDecryptedWithTheEmptyPasswordOrWalked) {
  make({{"password", ""},
        {"encrypted", false},
        {"items", {{"keys", {item(attrs({{"labl", "k"}, {"v_Data", hex("3082")}}), 8)}}}}});
  expect_one_key_whatever_the_password("whatever");
}

TEST_F(KeychainCryptoTest, TheWalkFindsPlainItemsWithoutEnteringSecrets) {
  const json nested = {{"svce", "hidden"}, {"acct", "x"}};
  make({{"encrypted", false},
        {"keybag", false},
        {"xml", true},
        {"plain_items",
         json::array({
             {{"svce", "Wi-Fi"}, {"acct", "  net  "}, {"v_Data", "plain secret"}, {"password", nested}, {"pdmn", "ck"}},
             {{"svce", ""}, {"service", "ignored"}, {"acct", "a2"}, {"entries", json::array({{{"svce", "inner"}}})}},
             {{"svce", "Wi-Fi"}, {"acct", "net"}, {"pdmn", "ck"}},
             {{"svce", "Wi-Fi"}, {"acct", "net"}, {"pdmn", "dk"}},
             {{"service", "s3"}, {"My_Secret_Box", nested}, {"privateKeys", nested}, {"key", nested}},
         })}});
  EXPECT_EQ(walked(load("")),
            (std::vector<std::string>{"Wi-Fi|net|ck|plain secret", "Wi-Fi|net|dk|", "inner|||", "s3|||", "|a2||"}));
}

TEST_F(KeychainCryptoTest, ADamagedKeychainFailsWhateverThePassword) {
  make({{"password", "pw"}, {"items", json::object()}});
  std::ofstream(unback() + "/var/Keychains/keychain-backup.plist") << "not a property list";
  expect_damaged_keychain_fails();
}

}  // namespace
}  // namespace tobrin::unback::personal
