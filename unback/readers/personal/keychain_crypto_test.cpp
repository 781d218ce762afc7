#include "unback/readers/personal/keychain.h"

#include "unback/readers/personal/personal_test_env.h"

namespace tobrin::unback::personal {
namespace {

using nlohmann::json;

class KeychainCryptoTest : public PersonalTest {
 protected:
  void SetUp() override {
    PersonalTest::SetUp();
    clear_keybag_cache_ForTesting();
  }
  std::shared_ptr<KeybagAccess> keybag_ = format_keybag_access();
  std::string record() const { return (dir.path() / "rec").string(); }
  std::string unback() const { return record() + "_unback"; }
  // Writes the record's manifest and the tree's keychain through Python.
  void make(json spec) {
    spec["record"] = record();
    spec["tree"] = unback();
    const auto path = dir.path() / "spec.json";
    std::ofstream(path) << spec.dump();
    const auto out = test_util::run_program({"/usr/bin/python3", TOBRIN_PERSONAL_ORACLE_DIR "/make_keychain.py", path.string()});
    ASSERT_EQ(out.exit_code, 0) << out.out;
  }
  std::vector<KeychainItem> load(const std::string& password) { return MUST(load_keychain(unback(), password, *keybag_)); }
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
  EXPECT_EQ(ReadUnbackKeychain(unback(), "", *keybag_).Data.dump(), "[]");
}

TEST_F(KeychainCryptoTest, PasswordsAreAskedForCheckedAndThenUnlockTheItems) {
  make({{"password", "right"},
        {"items", {{"genp", {item(attrs({{"svce", "AirPort"}, {"acct", "Home WiFi"}, {"v_Data", "wifi-pass"}}))}}}}});
  for (const auto& r : {ValidateUnbackKeychainPassword(unback(), "", *keybag_), ReadUnbackKeychain(unback(), "", *keybag_)}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, "Please enter the backup password first") << r.Error;
  }
  for (const auto& r : {ValidateUnbackKeychainPassword(unback(), "wrong", *keybag_), ReadUnbackKeychain(unback(), "wrong", *keybag_)}) {
    EXPECT_EQ(r.Status, 1);
    EXPECT_EQ(r.Data, "Incorrect backup password. Please re-enter and try again") << r.Error;
    EXPECT_EQ(r.Error.find("wrong\""), std::string::npos);
  }
  const auto ok = ValidateUnbackKeychainPassword(unback(), "right", *keybag_);
  EXPECT_EQ(ok.to_json().dump(), R"({"Status":0,"Data":true,"Error":""})");
  const auto r = ReadUnbackKeychain(unback(), "right", *keybag_);
  ASSERT_EQ(r.Status, 0) << r.Error;
  ASSERT_EQ(r.Data.size(), 1u);
  EXPECT_EQ(r.Data[0].dump(),
            R"({"Class":"Password","Service":"AirPort","Account":"Home WiFi","Label":"","AccessGroup":"",)"
            R"("Protection":"After First Unlock","Created":"","Modified":"","Secret":"wifi-pass","IsLogin":false})");
}

TEST_F(KeychainCryptoTest, TheKeyIsDerivedOncePerRecordAndPassword) {
  make({{"password", "right"}, {"items", {{"genp", {item(attrs({{"svce", "s"}, {"v_Data", "x"}}))}}}}});
  const int before = keybag_derivations_ForTesting();
  ASSERT_EQ(ValidateUnbackKeychainPassword(unback(), "right", *keybag_).Status, 0);
  ASSERT_EQ(ReadUnbackKeychain(unback(), "right", *keybag_).Data.size(), 1u);
  ASSERT_EQ(ReadUnbackKeychain(unback(), "right", *keybag_).Data.size(), 1u);
  EXPECT_EQ(keybag_derivations_ForTesting() - before, 1);
  (void)ValidateUnbackKeychainPassword(unback(), "wrong", *keybag_);
  (void)ValidateUnbackKeychainPassword(unback(), "wrong", *keybag_);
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
  EXPECT_EQ(to_json(items[0]).dump(),
            R"({"Class":"Password","Service":"Mail","Account":"me","Label":"a\u0000b","AccessGroup":"apple",)"
            R"("Protection":"After First Unlock","Created":"2024-01-02 03:04:05","Modified":"2024-02-03 04:05:06",)"
            R"("Secret":"first","IsLogin":false})");
  EXPECT_EQ(items[1].Service, "srv.example");
  EXPECT_EQ(items[1].Label, "described");
  EXPECT_EQ(items[1].Secret, "[binary]");
  EXPECT_EQ(items[2].Service, "g");
  EXPECT_FALSE(items[2].IsLogin);
  EXPECT_EQ(items[3].Class, "Internet Password");
  EXPECT_TRUE(items[3].IsLogin);
  EXPECT_FALSE(items[4].IsLogin);  // secret not text
  EXPECT_FALSE(items[5].IsLogin);  // another access group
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
  auto items = load("whatever");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].Class, "Key");
  EXPECT_EQ(items[0].Protection, "Always");
  EXPECT_EQ(items[0].Secret, "[key]");
  EXPECT_EQ(ValidateUnbackKeychainPassword(unback(), "whatever", *keybag_).Data, true);

  ASSERT_TRUE(core::select_language("zh-CN"));
  items = load("");
  EXPECT_EQ(items[0].Class, "密钥");
  EXPECT_EQ(items[0].Secret, "[密钥]");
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
  const auto items = load("");
  std::vector<std::string> found;
  for (const auto& i : items) found.push_back(i.Service + "|" + i.Account + "|" + i.Protection + "|" + i.Secret);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"Wi-Fi|net|ck|plain secret", "Wi-Fi|net|dk|", "inner|||", "s3|||", "|a2||"}));
  for (const auto& i : items) EXPECT_FALSE(i.IsLogin);
}

TEST_F(KeychainCryptoTest, ADamagedKeychainFailsWhateverThePassword) {
  make({{"password", "pw"}, {"items", json::object()}});
  std::ofstream(unback() + "/var/Keychains/keychain-backup.plist") << "not a property list";
  for (const char* pw : {"", "pw"}) {
    const auto r = ReadUnbackKeychain(unback(), pw, *keybag_);
    EXPECT_EQ(r.Status, 1) << pw;
    EXPECT_NE(r.Error.find("keychain"), std::string::npos) << r.Error;
  }
}

}  // namespace
}  // namespace tobrin::unback::personal
