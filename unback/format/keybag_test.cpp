#include "unback/format/keybag.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "base/strings.h"
#include "plist/plist.h"
#include "unback/format/backup_crypto.h"
#include "testing/test_util/hex.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::format {
namespace {

using test_util::hex;

// Made in Python (hashlib, cryptography): password "pässword", SALT 01…14,
// ITER 10, DPSL 65…78, DPIC 20; classes 1 and 2 hold 32 bytes of their
// number, class 3 is wrapped under another key.
constexpr const char* kTwoStageKeyBag =
    "56455253000000040000000453414c54000000140102030405060708090a0b0c0d0e0f101112131449544552000000040000000a4450"
    "575400000004000000014450494300000004000000144450534c0000001465666768696a6b6c6d6e6f7071727374757677785555494400"
    "00001000000000000000000000000000000000434c415300000004000000015752415000000004000000034b5459500000000400000000"
    "57504b59000000281d9a1d8473b5606f0f7293180172990f831f35abcc0ccb3b6af0bd3a46ebf23bcfcef68985486beb555549440000"
    "001000000000000000000000000000000000434c415300000004000000025752415000000004000000034b545950000000040000000057"
    "504b590000002858e41b6a262eea1763361dc9dddb5ffc93fe866d7ff25bacb385ffc2c26a0aa3c26c2b8c5fba377e55554944000000"
    "1000000000000000000000000000000000434c415300000004000000035752415000000004000000034b5459500000000400000000575"
    "04b5900000028145e053a9e637dbf24957dfec652a3011a334d999dfa3074c220d058953209a6eb9daf242df224e3";
// Password "plain", SALT 01…14, ITER 5, no second salt; class 4.
constexpr const char* kOneStageKeyBag =
    "53414c54000000140102030405060708090a0b0c0d0e0f1011121314495445520000000400000005434c4153000000040000000457504b"
    "590000002832a376df64af11a68fa98d223a15ad06d32286877fe7e991348dcc0cf0e62ea7a78784d893bbd2cc";

// A keychain item made in Python: class 6 (key 40…5f), item key 80…9f,
// attributes acct=alice, svce=mail, v_Data=200 × "x", and "none" without a
// value; outer length in long form; 16 unused trailing bytes.
constexpr const char* kKeychainBlob =
    "030000000600000028000000dae69b6f38b9b81892fe29a323dabe48205d1949a0c4a74ef937ef83e96f1b64eb8dda2208fba5a6912016"
    "ee53ccc981a6251ca24bdcab381420c6ed4a2f87214844733e1cfe5c825037ae340747ae757cea49c05b74751ba1921dbe0a2737f55780"
    "fc345ddcca3dcbb90f7701253d9b8cfe1b40bdf99d20a94ff23392cde94449c4b39fbf0cb18d267bbf6d86499db13d75ee44e4d2d51979"
    "661f64fa42eb00002b4083d32df323a41ba16699ebfc1406d1be525f1fb1e993278c5eb7f79e8c75c013d96d56e098a011e995a534d4a6"
    "f33c5792b3a1470c81bebbb73f5b9d5fd5f808456a486538353a32ffc63a29f029b62c6b705012d0cddbe4a62ef92e078d7eebb44c6e73"
    "a3ae2967d8ded94830740f33743bf1efe6bb2f9f7482c2a3da664603570faa54545454545454545454545454545454";

Bytes tlv(std::string_view tag, const Bytes& value) {
  Bytes out(tag.begin(), tag.end());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value.size() >> shift));
  out.insert(out.end(), value.begin(), value.end());
  return out;
}
Bytes be32(std::uint32_t v) { return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)}; }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyBag, ParsesRecordsAndSkipsWhatItMustSkip) {
  const Bytes wrapped_a(40, 0xAA), wrapped_b(40, 0xBB), wrapped_c(40, 0xCC);
  Bytes bag = cat({tlv("WPKY", Bytes(40, 0x99)),  // before any class: ignored
                   tlv("SALT", Bytes(20, 1)), tlv("ITER", be32(10000)), tlv("DPSL", Bytes(20, 2)),
                   tlv("DPIC", be32(10000000)), tlv("CLAS", be32(1)), tlv("WPKY", wrapped_a),
                   tlv("CLAS", be32(2)), tlv("WPKY", wrapped_b), tlv("WPKY", wrapped_c),  // later replaces
                   tlv("CLAS", Bytes{0, 0, 5}),                                           // not 4 bytes: ignored
                   tlv("WPKY", wrapped_a), tlv("ITER", Bytes{1, 2})});
  KeyBag k = parse_keybag(bag);
  EXPECT_EQ(k.salt, Bytes(20, 1));
  EXPECT_EQ(k.dpsl, Bytes(20, 2));
  EXPECT_EQ(k.iterations, 10000u);
  EXPECT_EQ(k.dpic, 10000000u);
  ASSERT_EQ(k.wrapped_class_keys.size(), 2u);
  EXPECT_EQ(k.wrapped_class_keys.at(1), wrapped_a);
  EXPECT_EQ(k.wrapped_class_keys.at(2), wrapped_a);
}

TEST(KeyBag, StopsAtARecordRunningPastTheEnd) {
  Bytes bag = cat({tlv("SALT", Bytes(4, 1)), tlv("CLAS", be32(7)), tlv("WPKY", Bytes(24, 3))});
  Bytes cut = bag;
  cut.resize(cut.size() - 1);
  KeyBag k = parse_keybag(cut);
  EXPECT_EQ(k.salt, Bytes(4, 1));
  EXPECT_TRUE(k.wrapped_class_keys.empty());
  Bytes huge = cat({tlv("SALT", Bytes(4, 1)), Bytes{'D', 'P', 'S', 'L'}, be32(0xFFFFFFFF)});
  KeyBag h = parse_keybag(huge);
  EXPECT_EQ(h.salt, Bytes(4, 1));
  EXPECT_TRUE(h.dpsl.empty());
  EXPECT_TRUE(parse_keybag(Bytes(7, 'S')).salt.empty());
}

TEST(KeyBag, UnwrapsTheClassesThePasswordOpens) {
  auto keys = unwrap_class_keys(parse_keybag(hex(kTwoStageKeyBag)), "p\xC3\xA4ssword");
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ(keys->at(1), Bytes(32, 1));
  EXPECT_EQ(keys->at(2), Bytes(32, 2));
  auto wrong = unwrap_class_keys(parse_keybag(hex(kTwoStageKeyBag)), "password");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().is(kErrKeyBagLocked)) << wrong.error().text();
  auto one = unwrap_class_keys(parse_keybag(hex(kOneStageKeyBag)), "plain");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->at(4), Bytes(32, 4));
}

TEST(KeyBag, IterationCountsAreBounded) {
  struct Case {
    std::uint32_t iterations, dpic;
    bool bounded;
  };
  const Case cases[] = {
      {10000, 10000000, true},  // what devices write
      {1, 0, true},
      {kMaxKeyBagIterations, kMaxKeyBagIterations, true},
      {kMaxKeyBagIterations + 1, 0, false},
      {10000, kMaxKeyBagIterations + 1, false},
      {0xFFFFFFFF, 0xFFFFFFFF, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.iterations) + " " + std::to_string(c.dpic));
    KeyBag bag;
    bag.iterations = c.iterations;
    bag.dpic = c.dpic;
    EXPECT_EQ(has_bounded_work(bag), c.bounded);
  }
  // Unbounded, this unlock would derive for hours and time the test out.
  // It is a damaged keybag, not a wrong password.
  Bytes hostile = hex(kTwoStageKeyBag);
  KeyBag bag = parse_keybag(hostile);
  bag.dpic = 0xFFFFFFFF;
  auto keys = unwrap_class_keys(bag, "p\xC3\xA4ssword");
  ASSERT_FALSE(keys.has_value());
  EXPECT_TRUE(keys.error().is(kErrKeyBagDamaged)) << keys.error().text();
  EXPECT_FALSE(keys.error().is(kErrKeyBagLocked));
}

class LoadKeyBag : public ::testing::Test {
 protected:
  void write_manifest(std::optional<bool> encrypted, std::optional<Bytes> keybag) {
    plist::Dictionary d;
    if (encrypted) d.add("IsEncrypted", plist::make_bool(*encrypted));
    if (keybag) d.add("BackupKeyBag", plist::make_data(*keybag));
    auto bytes = plist::encode_plist(plist::Value(std::move(d)), plist::Encoding::kBinary);
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(dir_.path() / "Manifest.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  }
  test_util::TempDir dir_;
};

TEST_F(LoadKeyBag, FlagPasswordAndKeyBagCases) {
  enum class Want { kOpens, kLocked, kDamaged };
  struct Case {
    const char* name;
    std::optional<bool> encrypted;
    std::optional<Bytes> keybag;
    const char* password;
    Want want;
  };
  const Bytes good = hex(kOneStageKeyBag);
  const Bytes no_salt = cat({tlv("ITER", be32(5)), tlv("CLAS", be32(4)), tlv("WPKY", Bytes(40, 1))});
  const Case cases[] = {
      {"right password", true, good, "plain", Want::kOpens},
      {"wrong password", true, good, "plan", Want::kLocked},
      {"not encrypted, password given", false, good, "plain", Want::kLocked},
      {"no flag, password given", std::nullopt, good, "plain", Want::kLocked},
      {"not encrypted, empty password still tried", false, good, "", Want::kLocked},
      {"no keybag", true, std::nullopt, "plain", Want::kDamaged},
      {"empty keybag", true, Bytes{}, "plain", Want::kDamaged},
      {"keybag without salt", true, no_salt, "plain", Want::kDamaged},
      {"not encrypted, no keybag: nothing to unlock", false, std::nullopt, "", Want::kLocked},
      {"an iteration count no device writes", true,
       cat({tlv("SALT", Bytes(20, 1)), tlv("ITER", be32(0xFFFFFFFF)), tlv("CLAS", be32(4)), tlv("WPKY", Bytes(40, 1))}),
       "plain", Want::kDamaged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_manifest(c.encrypted, c.keybag);
    auto keys = load_keybag(dir_.path(), c.password);
    EXPECT_EQ(keys.has_value(), c.want == Want::kOpens);
    if (keys) continue;
    EXPECT_EQ(keys.error().is(kErrKeyBagLocked), c.want == Want::kLocked) << keys.error().text();
    EXPECT_EQ(keys.error().is(kErrKeyBagDamaged), c.want == Want::kDamaged) << keys.error().text();
  }
  auto missing = load_keybag(dir_.path() / "missing", "");
  ASSERT_FALSE(missing.has_value());
  EXPECT_FALSE(missing.error().is(kErrKeyBagLocked));
  EXPECT_NE(missing.error().text().find("Manifest.plist"), std::string::npos) << missing.error().text();
}

TEST_F(LoadKeyBag, AnEmptyPasswordOpensAnUnmarkedRecordWhoseKeyBagTakesIt) {
  // Same keybag, wrapped for the empty password in Python.
  const Bytes empty_password_bag =
      hex("53414c54000000140102030405060708090a0b0c0d0e0f1011121314495445520000000400000005434c41530000000400000004"
          "57504b5900000028777a09c206e7dd9c421cf1c39f6a7e95f789623612deafb469a6424b395f85c2c42c1afac698f0f9");
  write_manifest(false, empty_password_bag);
  auto keys = load_keybag(dir_.path(), "");
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->at(4), Bytes(32, 4));
  EXPECT_FALSE(load_keybag(dir_.path(), "plain").has_value());
}

TEST(KeychainBlob, DecodesAttributesFromAPythonMadeItem) {
  const ClassKeys keys = {{6, hex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f")}};
  auto item = class_key_unwrap(keys, hex(kKeychainBlob));
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->size(), 4u);
  EXPECT_EQ(as_chars(item->at("acct")), "alice");
  EXPECT_EQ(as_chars(item->at("svce")), "mail");
  EXPECT_EQ(item->at("v_Data"), Bytes(200, 'x'));
  EXPECT_TRUE(item->at("none").empty());
}

TEST(KeychainBlob, RefusesWhatCannotBeAnItem) {
  const ClassKeys keys = {{6, hex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f")}};
  const Bytes good = hex(kKeychainBlob);
  auto with = [&](std::size_t at, std::uint8_t v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  struct Case {
    const char* name;
    Bytes blob;
    ClassKeys keys;
  };
  const Case cases[] = {
      {"version 2", with(0, 2), keys},
      {"other class", with(4, 7), keys},
      {"no class keys", good, {}},
      {"wrong class key", good, {{6, Bytes(32, 0)}}},
      {"wrapped length past the end", with(9, 0x10), keys},
      {"damaged wrapped key", with(20, good[20] ^ 1), keys},
      {"shorter than 16 bytes", Bytes(good.begin(), good.begin() + 15), keys},
      {"nothing after the key", Bytes(good.begin(), good.begin() + 12 + 40), keys},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(class_key_unwrap(c.keys, c.blob).has_value());
  }
}

// DER entries of one keychain item: an entry whose name element cannot be
// read is skipped, one whose value cannot be read keeps its name with an
// empty value, and an entry running past the item ends the map.
TEST(KeychainBlob, DamagedEntriesLoseOnlyWhatIsDamaged) {
  const ClassKeys keys = {{6, hex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f")}};
  const Bytes item_key = hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto element = [](std::uint8_t tag, const Bytes& content) {
    Bytes out{tag, static_cast<std::uint8_t>(content.size())};
    out.insert(out.end(), content.begin(), content.end());
    return out;
  };
  auto text = [&](std::string_view s) { return element(0x0c, Bytes(s.begin(), s.end())); };
  auto pair = [&](std::string_view name, std::string_view value) {
    return element(0x30, cat({text(name), element(0x04, Bytes(value.begin(), value.end()))}));
  };
  auto blob_of = [&](const Bytes& entries) {
    Bytes der = element(0x31, entries);
    der.resize(der.size() + 16);  // the unused tag
    auto cipher = aes_ctr(item_key, der);
    EXPECT_TRUE(cipher.has_value());
    Bytes blob = hex(kKeychainBlob);
    blob.resize(12 + 40);  // header and wrapped item key
    blob.insert(blob.end(), cipher->begin(), cipher->end());
    blob.resize(blob.size() + 16);
    return blob;
  };
  const Bytes unreadable_name = element(0x30, Bytes{0x0c, 0x85, 0x00, 0x00, 0x00, 0x00, 0x01, 'x'});
  const Bytes unreadable_value = element(0x30, cat({text("labl"), Bytes{0x04, 0x80}}));
  auto item = class_key_unwrap(keys, blob_of(cat({pair("acct", "alice"), unreadable_name, unreadable_value,
                                                 pair("svce", "mail")})));
  ASSERT_TRUE(item.has_value());
  ASSERT_EQ(item->size(), 3u);
  EXPECT_EQ(as_chars(item->at("acct")), "alice");
  EXPECT_TRUE(item->at("labl").empty());
  EXPECT_EQ(as_chars(item->at("svce")), "mail");

  Bytes running_past = pair("agrp", "group");
  running_past[1] = 0x7f;
  auto cut = class_key_unwrap(keys, blob_of(cat({pair("acct", "alice"), running_past, pair("svce", "mail")})));
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->size(), 1u);
  EXPECT_EQ(as_chars(cut->at("acct")), "alice");
}

// Random mutations of the keybag and of the keychain item: no crash or
// over-read under the sanitizers, and nothing decoded is larger than its
// input. Ciphertext bytes map one to one onto DER bytes, so the DER reader
// sees every kind of damage.
TEST(BackupFormatMutation, KeyBagAndKeychainItems) {
  const ClassKeys keys = {{6, hex("404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f")}};
  const Bytes blob = hex(kKeychainBlob);
  const Bytes bag = hex(kTwoStageKeyBag);
  std::mt19937 rng(21);
  for (int round = 0; round < 3000; ++round) {
    Bytes b = round % 2 ? blob : bag;
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % b.size();
      switch (rng() % 3) {
        case 0: b[at] = static_cast<std::uint8_t>(rng()); break;
        case 1: b[at] = static_cast<std::uint8_t>(b[at] ^ (0x80 >> (rng() % 8))); break;
        default: b.resize(at + 1); break;
      }
    }
    if (round % 2) {
      auto item = class_key_unwrap(keys, b);
      if (!item) continue;
      std::size_t total = 0;
      for (const auto& [name, value] : *item) total += name.size() + value.size();
      EXPECT_LE(total, b.size());
    } else {
      KeyBag k = parse_keybag(b);
      std::size_t total = k.salt.size() + k.dpsl.size();
      for (const auto& [cls, w] : k.wrapped_class_keys) total += w.size();
      EXPECT_LE(total, b.size());
    }
  }
}

}  // namespace
}  // namespace tobrin::unback::format
