#include "unback/readers/personal/keychain_labels.h"

#include <gtest/gtest.h>

#include "i18n/catalogue.h"

namespace tobrin::unback::personal {
namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class KeychainLabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(i18n::load_message_bundle());
    ASSERT_TRUE(i18n::select_language("en-US"));
  }
};

TEST_F(KeychainLabelsTest, PrintableTextRefusesControlsAndBrokenUtf8) {
  const std::pair<std::string_view, bool> cases[] = {
      {"", true},           {"pass word", true},     {"tab\there\r\n", true}, {"\xE5\xAF\x86\xE7\xA0\x81", true},
      {"a\x01", false},     {"del\x7F", false},      {std::string_view("a\0b", 3), false},
      {"\xC3\x28", false},  {"\xE5\xAF", false},     {"\xED\xA0\x80", false},  {"\x1F", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(is_printable_text(text), want) << text;
  EXPECT_FALSE(is_printable_bytes(bytes(std::string_view("\0\0", 2))));
  EXPECT_FALSE(is_printable_bytes({}));
  EXPECT_TRUE(is_printable_bytes(bytes(std::string_view("ok\0", 3))));
}

TEST_F(KeychainLabelsTest, SecretsAreTextWithoutTrailingNulsElseANamedLabel) {
  struct Case {
    const char* kind;
    std::string data;
    std::string label, service;
    std::string want;
  };
  const std::string nuls("\0\0\0", 3);
  const Case cases[] = {
      {"genp", "", "", "", ""},
      {"genp", std::string("hunter2\t\r\n\0\0", 12), "", "", "hunter2\t\r\n"},
      {"cert", "plain text", "", "", "plain text"},
      {"genp", nuls, "", "", "[binary]"},
      {"genp", std::string("a\0b", 3), "", "", "[binary]"},
      {"genp", "x\x7Fy", "", "", "[binary]"},
      {"genp", "\xC3\x28", "", "", "[binary]"},
      {"cert", "\x30\x82\x01", "", "", "[certificate]"},
      {"genp", "\x30\x82\x01", "", "", "[DER-encoded data]"},
      {"keys", "\x01\x02", "", "", "[key]"},
      {"keys", "\x01\x02", "PCS Master", "", "[iCloud protected key]"},
      {"cert", "\x01", "com.apple.ProtectedCloudStorage.x", "", "[iCloud protected key]"},
      {"genp", "\x01", "pcs lower", "", "[binary]"},
      {"genp", "\x01", "my iMessage key", "", "[messaging key]"},
      {"keys", "\x01", "", "com.apple.ids.keys", "[messaging key]"},
      {"genp", "\x01", "AuthTOKEN", "", "[token]"},
      {"genp", "\x01", "to", "ken-store", "[token]"},  // across the joint
      {"genp", "\x01", "\xE2\x84\xAA" "en", "tok", "[binary]"},
      {"genp", "\x01", "to\xE2\x84\xAA", "en", "[token]"},  // KELVIN SIGN lower-cases to k
      {"keys", "\x01", "token", "", "[key]"},
      {"genp", std::string("\x04\x0bstreamtyped\x81", 14), "", "", "[data]"},
      {"genp", std::string("\x04\x0bstreamty", 11 - 1), "", "", "[binary]"},  // shorter than the signature
  };
  for (const Case& c : cases) {
    KeychainAttributes a;
    if (!c.data.empty() || c.want.empty()) a["v_Data"] = bytes(c.data);
    if (!c.label.empty()) a["labl"] = bytes(c.label + std::string(1, '\0'));
    if (!c.service.empty()) a["svce"] = bytes(c.service);
    EXPECT_EQ(keychain_data_text(c.kind, a), c.want) << c.kind << " " << c.label << c.service;
  }
  EXPECT_EQ(keychain_data_text("genp", {}), "");
}

TEST_F(KeychainLabelsTest, KindsAndProtectionsInBothLanguages) {
  EXPECT_EQ(keychain_kind_label("keys"), "Key");
  EXPECT_EQ(keychain_kind_label("genp"), "Password");
  EXPECT_EQ(keychain_kind_label("GENP"), "GENP");
  EXPECT_EQ(keychain_kind_label("certs"), "certs");
  EXPECT_EQ(keychain_class_label(8), "Always");
  for (std::uint32_t empty : {0u, 5u, 12u, 0xFFFFFFFFu}) EXPECT_EQ(keychain_class_label(empty), "") << empty;
  std::set<std::string> english;
  for (std::uint32_t c = 6; c <= 11; ++c) english.insert(keychain_class_label(c));
  EXPECT_EQ(english.size(), 6u);
  EXPECT_EQ(keychain_bytes_text({}), "");
  EXPECT_EQ(keychain_bytes_text(bytes("\x01\x02")), "[binary]");
  EXPECT_EQ(keychain_bytes_text(bytes(std::string("name\0", 5))), "name");

  ASSERT_TRUE(i18n::select_language("zh-CN"));
  EXPECT_EQ(keychain_kind_label("keys"), "密钥");
  EXPECT_EQ(keychain_kind_label("cert"), "证书");
  EXPECT_EQ(keychain_class_label(8), "始终");
  EXPECT_EQ(keychain_bytes_text(bytes("\x01")), "[二进制]");
  KeychainAttributes token{{"v_Data", bytes("\x01")}, {"labl", bytes("Token")}};
  EXPECT_EQ(keychain_data_text("genp", token), "[令牌]");
  EXPECT_EQ(keychain_data_text("cert", {{"v_Data", bytes("\x30\x82")}}), "[证书]");
  EXPECT_EQ(keychain_data_text("keys", {{"v_Data", bytes("\x30\x82")}}), "[密钥]");
}

}  // namespace
}  // namespace tobrin::unback::personal
