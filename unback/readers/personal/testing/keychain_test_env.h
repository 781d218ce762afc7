// What the keychain tests expect of the reader whichever keybag unlocks the
// record: a stand-in one, or the real one on records written by Python.
// Test code only.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "testing/test_util/read_result.h"
#include "unback/readers/personal/keychain.h"
#include "unback/readers/personal/testing/personal_test_env.h"

namespace tobrin::unback::personal {

class KeychainTestBase : public PersonalTest {
 protected:
  void SetUp() override {
    PersonalTest::SetUp();
    clear_keybag_cache_ForTesting();
  }
  virtual KeybagAccess& access() = 0;

  std::string record() const { return (dir.path() / "rec").string(); }
  std::string unback() const { return record() + "_unback"; }
  std::vector<KeychainItem> load(const std::string& password) { return MUST(load_keychain(unback(), password, access())); }

  // The check and the read both ask for a password, refuse `wrong` without
  // repeating it and open with `right`, whose one item is `item_json`. The
  // errors carry the texts the catalogue's messages are found by.
  void expect_password_checked(const std::string& wrong, const std::string& right, const std::string& item_json) {
    for (const std::string& e : {test_util::error_text(check_keychain_password(unback(), "", access())),
                                 test_util::error_text(load_keychain(unback(), "", access()))})
      EXPECT_NE(e.find("backup password is required"), std::string::npos) << e;
    for (const std::string& e : {test_util::error_text(check_keychain_password(unback(), wrong, access())),
                                 test_util::error_text(load_keychain(unback(), wrong, access()))}) {
      EXPECT_NE(e.find("backup password is wrong"), std::string::npos) << e;
      EXPECT_EQ(e.find(wrong), std::string::npos) << "the password stays out of the error";
    }
    const auto checked = check_keychain_password(unback(), right, access());
    EXPECT_TRUE(checked) << test_util::error_text(checked);
    const auto r = test_util::records_json(load_keychain(unback(), right, access()));
    ASSERT_EQ(r.size(), 1u) << r.dump();
    EXPECT_EQ(r[0].dump(), item_json);
  }

  // The first six items of the record both "readers' rules" tests build.
  static void expect_reader_rules(const std::vector<KeychainItem>& items) {
    ASSERT_GE(items.size(), 6u);
    EXPECT_EQ(to_json_record(items[0]).dump(),
              R"({"Class":"Password","Service":"Mail","Account":"me","Label":"a\u0000b","AccessGroup":"apple",)"
              R"("Protection":"After First Unlock","Created":"2024-01-02 03:04:05","Modified":"2024-02-03 04:05:06",)"
              R"("Secret":"first","IsLogin":false})");
    EXPECT_EQ(items[1].Service, "srv.example");
    EXPECT_EQ(items[1].Label, "described");
    EXPECT_EQ(items[1].Secret, "[binary]");
    EXPECT_EQ(items[2].Service, "g");
    EXPECT_FALSE(items[2].IsLogin);  // not an internet password
    EXPECT_EQ(items[3].Class, "Internet Password");
    EXPECT_TRUE(items[3].IsLogin);
    EXPECT_FALSE(items[4].IsLogin);  // the secret is not text
    EXPECT_FALSE(items[5].IsLogin);  // another access group
  }

  // An unencrypted record holding one key item opens whatever the password,
  // in English and in Chinese.
  void expect_one_key_whatever_the_password(const std::string& password) {
    auto items = load(password);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Class, "Key");
    EXPECT_EQ(items[0].Protection, "Always");
    EXPECT_EQ(items[0].Secret, "[key]");
    EXPECT_TRUE(check_keychain_password(unback(), password, access()));
    ASSERT_TRUE(i18n::select_language("zh-CN"));
    items = load("");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Class, "密钥");
    EXPECT_EQ(items[0].Secret, "[密钥]");
  }

  // The walked items, none a login, as sorted "service|account|protection|secret".
  static std::vector<std::string> walked(const std::vector<KeychainItem>& items) {
    std::vector<std::string> found;
    for (const auto& i : items) {
      EXPECT_FALSE(i.IsLogin) << i.Service;
      found.push_back(i.Service + "|" + i.Account + "|" + i.Protection + "|" + i.Secret);
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // A keychain file that is not a property list fails with or without the
  // password "pw".
  void expect_damaged_keychain_fails() {
    for (const char* pw : {"", "pw"}) {
      const auto r = load_keychain(unback(), pw, access());
      EXPECT_FALSE(r) << pw;
      EXPECT_NE(test_util::error_text(r).find("keychain"), std::string::npos) << test_util::error_text(r);
    }
  }
};

}  // namespace tobrin::unback::personal
