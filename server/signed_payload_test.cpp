// Envelopes signed by Python's cryptography with keys made in the test, and
// key folders on disk: what verifies, and which of the six refusals the
// others get.
#include "server/signed_payload.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "base/base64.h"
#include "base/log.h"
#include "base/strings.h"
#include "server/json_members.h"
#include "server/testing/support.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::server {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::Signer;
using test_util::TempDir;

// A fixed clock makes the limits exact: one day before it is 1,799,913,600.
constexpr std::int64_t kNow = 1'800'000'000;

// Collects the log records written between its construction and its destruction. The sink is
// shared by the whole process and holds `this`, so the destructor has to remove it before the
// object is gone.
struct LogCapture {
  std::vector<log::Record> records;
  std::mutex mu;
  LogCapture() {
    log::set_sink([this](const log::Record& r) {
      std::lock_guard lock(mu);
      records.push_back(r);
    });
  }
  ~LogCapture() { log::set_sink({}); }
  std::string attr(const log::Record& r, const std::string& key) {
    for (const auto& a : r.attrs) {
      if (a.key == key) return a.value;
    }
    // Tells a missing attribute from one that is present but empty.
    return "<none>";
  }
};

class SignedPayloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two key pairs are made, but only root's public key goes into the keys folder. Whatever
    // "stranger" signs therefore comes from a key the verifier does not have.
    root_id_ = signer_.keygen("root");
    signer_.keygen("stranger");
    fs::create_directories(keys_dir());
    fs::copy_file(signer_.public_file("root"), keys_dir() / "root.pem");
  }
  fs::path keys_dir() const { return dir_.path() / "keys"; }
  json order(json extra = json::object()) const {
    json o = {{"root_key", signer_.key_file("root")}};
    // Members of `extra` replace the defaults, which is how a case signs with another root key.
    o.update(extra);
    return o;
  }

  TempDir dir_;
  Signer signer_{dir_.path()};
  std::string root_id_;
  // Constructed before SetUp has made the folder. That works because RootKeys reads it on the
  // first get(), so nothing may verify an envelope before SetUp has copied the key. payloads_
  // keeps a reference to this member and must stay declared after it.
  RootKeys roots_{std::make_shared<DiskKeyFolder>(dir_.path() / "keys"), "keys"};
  SignedPayloads payloads_{roots_, [] { return kNow; }};
};

std::string payload_with_iat(std::int64_t iat) {
  return R"({"latest":"20261027","min":"","url":"https://site","notes":"通知","notesEn":"Notice",)"
         R"("winUrl":"https://dl/x.zip","winSha256":"AB","iat":)" +
         std::to_string(iat) + "}";
}

TEST_F(SignedPayloadTest, ValidEnvelopesGiveTheirPayloadByteForByte) {
  // The uneven spacing and the 2.50 would not survive parsing and encoding again, so equality
  // below proves that the bytes were passed through untouched.
  std::string payload = R"({ "iat" : 1700000000 ,"latest":"20261027",  "x":[1, 2.50]})";
  auto envs = signer_.envelopes(json::array({
      order({{"name", "plain"}, {"payload", payload}}),
      order({{"name", "wrapped"}, {"payload", payload}, {"wrap", true}}),
      order({{"name", "unpadded"}, {"payload", payload}, {"unpadded", true}}),
  }));
  for (const auto& [name, text] : envs) {
    auto v = payloads_.verify_envelope_signature(text);
    ASSERT_TRUE(v) << name << ": " << v.error().text();
    EXPECT_EQ(v->payload, payload) << name;
    EXPECT_EQ(v->iexp, 0) << name;
  }
  // The same envelope goes through the whole chain as well: signatures, expiry rule and
  // configuration decoder.
  auto c = payloads_.parse_remote_config(envs.at("plain"), 0);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(c->latest, "20261027");
  EXPECT_EQ(c->iat, 1700000000);
}

TEST_F(SignedPayloadTest, EveryRefusalIsItsOwnError) {
  struct Case {
    const char* name;
    json order;
    const ErrorId* want;
  };
  // Each row breaks one thing, so that the checks before it pass. The stranger's signature comes
  // with the real root id, so the lookup succeeds and the signature check refuses it. Re-spacing
  // keeps the JSON meaning but changes the signed bytes. The 31 and 33 byte keys stand on either
  // side of the one valid length, 32.
  std::vector<Case> cases = {
      {"format 1", {{"f", 1}}, &kErrMalformed},
      {"format 3", {{"f", 3}}, &kErrMalformed},
      {"no p", {{"omit", {"p"}}}, &kErrMalformed},
      {"no ic", {{"omit", {"ic"}}}, &kErrMalformed},
      {"k given twice", {{"duplicate", "k"}}, &kErrMalformed},
      {"iexp given twice in ic", {{"duplicate", "iexp"}}, &kErrMalformed},
      {"unknown root key", {{"k", "0123456789ab"}}, &kErrUnknownRootKey},
      {"signed by a root that is not embedded", {{"root_key", signer_.key_file("stranger")}, {"k", root_id_}},
       &kErrIntermediateInvalid},
      {"ic re-spaced", {{"respace", "ic"}}, &kErrIntermediateInvalid},
      {"ipub of 31 bytes", {{"ipub_len", 31}}, &kErrIntermediateInvalid},
      {"ipub of 33 bytes", {{"ipub_len", 33}}, &kErrIntermediateInvalid},
      {"p re-spaced", {{"respace", "p"}}, &kErrSignatureInvalid},
  };
  json orders = json::array();
  // All envelopes are made in one call and found again by name, so each case needs a name of its
  // own.
  for (auto& c : cases) {
    json o = order(c.order);
    o["name"] = c.name;
    orders.push_back(o);
  }
  auto envs = signer_.envelopes(orders);
  for (const auto& c : cases) {
    auto v = payloads_.verify_envelope_signature(envs.at(c.name));
    ASSERT_FALSE(v) << c.name;
    EXPECT_TRUE(v.error().is(*c.want)) << c.name << ": " << v.error().text();
  }
  // Four blanks strip down to nothing, which has its own error; text that is not base64 is
  // malformed instead.
  EXPECT_TRUE(payloads_.verify_envelope_signature(" \r\n\t ").error().is(kErrEnvelopeEmpty));
  EXPECT_TRUE(payloads_.verify_envelope_signature("not*base64").error().is(kErrMalformed));
  // Valid base64 and valid JSON, but an array has no members to read.
  EXPECT_TRUE(payloads_.verify_envelope_signature("WzFd").error().is(kErrMalformed));  // "[1]"
}

TEST_F(SignedPayloadTest, TheIntermediateKeyExpiresADayAfterItsTime) {
  struct Case {
    const char* name;
    std::int64_t iexp;
    std::string payload;
    std::int64_t floor;
    bool accepted;
  };
  // In the two "day ago" rows iat is kNow - 90000, earlier than both iexp values, so only the
  // current time decides: kNow - 86400 equals the limit and passes, kNow - 86401 does not. The two
  // rows with kNow + 500 are not expired by the clock; a later iat refuses one and a later floor
  // the other. An iexp of 0 skips the rule even with both far ahead.
  std::vector<Case> cases = {
      {"never expires", 0, payload_with_iat(kNow + 999999), kNow + 999999, true},
      {"a day ago", kNow - 86400, payload_with_iat(kNow - 90000), 0, true},
      {"a day and a second ago", kNow - 86401, payload_with_iat(kNow - 90000), 0, false},
      {"before the payload's issue time", kNow + 500, payload_with_iat(kNow + 1000), 0, false},
      {"before the clock floor", kNow + 500, payload_with_iat(kNow), kNow + 600, false},
      {"payload without iat", kNow, R"({"latest":"1"})", 0, true},
  };
  json orders = json::array();
  for (const auto& c : cases) orders.push_back(order({{"name", c.name}, {"iexp", c.iexp}, {"payload", c.payload}}));
  auto envs = signer_.envelopes(orders);
  for (const auto& c : cases) {
    auto p = payloads_.open_signed_payload(envs.at(c.name), c.floor);
    if (c.accepted) {
      ASSERT_TRUE(p) << c.name << ": " << p.error().text();
      EXPECT_EQ(*p, c.payload);
    } else {
      ASSERT_FALSE(p) << c.name;
      EXPECT_TRUE(p.error().is(kErrIntermediateExpired)) << c.name << ": " << p.error().text();
    }
  }
}

TEST_F(SignedPayloadTest, APayloadWithAnIdIsNoRemoteConfiguration) {
  struct Case {
    const char* name;
    const char* payload;
    bool accepted;
  };
  // All five envelopes are properly signed, so the refusals come from decode_remote_config. An id
  // refuses the payload even when it is empty text, while null counts as no id.
  const Case cases[] = {
      {"id text", R"({"id":"x","iat":1})", false},
      {"id empty", R"({"id":"","iat":1})", false},
      {"id null", R"({"id":null,"iat":1})", true},
      {"iat as text", R"({"iat":"1"})", false},
      {"not an object", R"([1])", false},
  };
  json orders = json::array();
  for (const auto& c : cases) orders.push_back(order({{"name", c.name}, {"payload", c.payload}}));
  auto envs = signer_.envelopes(orders);
  for (const auto& c : cases) {
    auto r = payloads_.parse_remote_config(envs.at(c.name), 0);
    EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    if (!r) {
      EXPECT_TRUE(r.error().is(kErrMalformed)) << c.name << ": " << r.error().text();
    }
  }
}

TEST_F(SignedPayloadTest, KeyFoldersLoadOnlyLowerCasePemFilesWithEd25519Keys) {
  std::string second_id = signer_.keygen("second");
  fs::path folder = dir_.path() / "folder";
  // A folder whose name ends in .pem must be ignored, not read as a key.
  fs::create_directories(folder / "sub.pem");
  fs::copy_file(signer_.public_file("root"), folder / "a-root.pem");
  // The same key under a second file name has the same id, so the three accepted files yield two
  // map entries.
  fs::copy_file(signer_.public_file("root"), folder / "b-same-again.pem");
  fs::copy_file(signer_.public_file("second"), folder / "c-second.pem");
  fs::copy_file(signer_.public_file("stranger"), folder / "d-upper.PEM");
  // A public key of another type, to show that a well-formed file is still skipped when it is not
  // Ed25519.
  testing::python({testing::fixture_tool(), "ec-key", (folder / "e-ec.pem").string()});
  testing::spit(folder / "f-garbage.pem", "no block here");
  testing::spit(folder / "README.md", "notes");

  LogCapture logs;
  RootKeyMap keys = load_verification_keys(DiskKeyFolder(folder), "folder");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys.contains(root_id_));  // our key id is the tool's
  EXPECT_TRUE(keys.contains(second_id));
  std::vector<std::string> skipped;
  for (const auto& r : logs.records) {
    if (r.level == log::Level::kWarn) skipped.push_back(logs.attr(r, "file"));
  }
  // The comparison includes the order, so it relies on the folder being listed by name. The
  // folder, the upper-case suffix and README.md cause no warning, as they are never tried as keys.
  EXPECT_EQ(skipped, (std::vector<std::string>{"e-ec.pem", "f-garbage.pem"}));

  fs::path empty = dir_.path() / "empty";
  fs::create_directories(empty);
  testing::spit(empty / "x.pem", "junk");
  // Cleared so that the records checked next belong to this load alone.
  logs.records.clear();
  EXPECT_TRUE(load_verification_keys(DiskKeyFolder(empty), "keys").empty());
  ASSERT_FALSE(logs.records.empty());
  // The warning about x.pem comes first and the summary error last, once the loop has found no
  // usable key.
  const auto& last = logs.records.back();
  EXPECT_EQ(last.level, log::Level::kError);
  EXPECT_EQ(last.message, "no root public key embedded");
  EXPECT_EQ(logs.attr(last, "skipped"), "1");
  EXPECT_EQ(logs.attr(last, "dir"), "keys");
  EXPECT_NE(logs.attr(last, "fix").find("keys"), std::string::npos);

  logs.records.clear();
  // A folder that cannot be listed returns early: its first record is the listing error, which has
  // an "error" attribute.
  EXPECT_TRUE(load_verification_keys(DiskKeyFolder(dir_.path() / "missing"), "keys").empty());
  EXPECT_EQ(logs.attr(logs.records.front(), "dir"), "keys");
  EXPECT_NE(logs.attr(logs.records.front(), "error"), "<none>");
}

TEST_F(SignedPayloadTest, WithoutRootKeysEveryEnvelopeNamesAnUnknownKey) {
  RootKeys none(std::make_shared<EmbeddedKeyFolder>(std::span<const EmbeddedFile>()), "keys");
  SignedPayloads p(none, [] { return kNow; });
  LogCapture logs;
  // The envelope is correctly signed, so its refusal is due only to the empty key map.
  auto v = p.verify_envelope_signature(signer_.envelope(order()));
  ASSERT_FALSE(v);
  EXPECT_TRUE(v.error().is(kErrUnknownRootKey));
  // The one record comes from loading the keys on first use; the refusal itself logs nothing.
  ASSERT_EQ(logs.records.size(), 1u);
  EXPECT_EQ(logs.records[0].message, "no root public key embedded");
}

// Padded first, then without "="; the answers are Python's base64 module's.
TEST(DecodeBase64, WithOrWithoutPadding) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;
  };
  // "Zm8" holds 18 bits, which make two bytes with two bits left over, so it can be read without
  // its "=". "-_8" would be the same bytes as "+/8=" in the URL alphabet and must still be
  // refused.
  const Case cases[] = {
      {"", ""},           {"Zm9v", "foo"}, {"Zm8=", "fo"},         {"Zm8", "fo"},
      {"Zg==", "f"},      {"Zg", "f"},     {"Zm9vYg", "foob"},     {"+/8=", "\xfb\xff"},
      {"Zg=", std::nullopt},   // padding that completes nothing
      {"Z", std::nullopt},     // six bits are no byte
      {"-_8", std::nullopt},   // the URL alphabet is another one
      {"Zm 9v", std::nullopt}, // blanks are the envelope's to remove
      {"Zm9v!", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = decode_base64(c.text);
    if (!c.want) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().text();
    EXPECT_EQ(as_chars(*got), *c.want) << c.text;
  }
}

TEST(PublicKeyPem, TakesTheFirstBlockWhateverItsType) {
  // RFC 8410's example public key.
  const char* pem =
      "leading text\n-----BEGIN ANYTHING-----\n"
      "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=\n"
      "-----END ANYTHING-----\ntrailing";
  // PEM_read_bio hands back the type line without judging it, so "ANYTHING" is accepted and the
  // text around the block is ignored.
  auto key = parse_public_key_pem(pem);
  ASSERT_TRUE(key) << key.error().text();
  // Only the 32 raw key bytes remain, 64 hex digits, without the DER structure around them.
  EXPECT_EQ(hex_lower(*key), "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1");
  EXPECT_TRUE(parse_public_key_pem("nothing").error().is(kErrMalformed));
}

TEST(JsonMembers, GiveEachValueAsItsBytes) {
  auto m = object_members(" {\"a\" : [1, {\"x\":\"}\"}] ,\"b\\u0041\":\"q\\\"\",\"c\":-1.5e+3 } ");
  ASSERT_TRUE(m) << m.error().text();
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].raw, "[1, {\"x\":\"}\"}]");
  EXPECT_EQ((*m)[1].key, "bA");
  EXPECT_EQ((*m)[1].raw, "\"q\\\"\"");
  EXPECT_EQ((*m)[2].raw, "-1.5e+3");
  // Near misses of valid JSON, among them a trailing comma, a leading zero, text after the closing
  // brace, a raw control character in a string and an unknown escape.
  for (const char* bad : {"", "[]", "{", "{\"a\":}", "{\"a\":1,}", "{\"a\":01}", "{\"a\":1} x", "{\"a\":tru}",
                          "{\"a\":\"\x01\"}", "{a:1}", "{\"a\":\"\\x\"}"}) {
    EXPECT_FALSE(object_members(bad)) << bad;
  }
  // The 300 brackets are balanced and the text is valid JSON, so only the nesting depth can be the
  // reason for refusal.
  std::string deep(300, '[');
  EXPECT_FALSE(object_members("{\"a\":" + deep + std::string(300, ']') + "}"));
}

// Random damage to a valid envelope: never a crash, always one of the six.
TEST_F(SignedPayloadTest, DamagedEnvelopesGetOneOfTheSixErrors) {
  std::string text = signer_.envelope(order({{"payload", payload_with_iat(kNow)}}));
  // The damage is done to the decoded JSON and encoded again afterwards. Damaged base64 would
  // mostly fail at the first step and seldom reach the member and signature checks.
  std::string inner(as_chars(*decode_base64(text)));
  const ErrorId* six[] = {&kErrEnvelopeEmpty,       &kErrMalformed,           &kErrUnknownRootKey,
                          &kErrIntermediateInvalid, &kErrIntermediateExpired, &kErrSignatureInvalid};
  // The fixed seed gives the same sequence on every run, so a failing round can be repeated.
  std::mt19937 rng(31);
  for (int round = 0; round < 3000; ++round) {
    std::string m = inner;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[at] = static_cast<char>(rng()); break;
        // May ask for more characters than are left; erase then stops at the end of the string.
        case 1: m.erase(at, 1 + rng() % 8); break;
        // Inserts one of nine characters that matter to JSON structure, which upsets the member
        // splitting more often than random bytes would.
        default: m.insert(at, 1, "{}[]\",:0\\"[rng() % 9]); break;
      }
      // The next edit computes rng() % m.size(), which would divide by zero on an empty string.
      if (m.empty()) m = "{";
    }
    std::string envelope = base64_encode(as_bytes(m));
    auto r = payloads_.parse_remote_config(envelope, 0);
    if (r) continue;  // damage that left the signed bytes alone
    bool known = false;
    for (const ErrorId* id : six) known = known || r.error().is(*id);
    EXPECT_TRUE(known) << r.error().text();
  }
}

}  // namespace
}  // namespace tobrin::server
