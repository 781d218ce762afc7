#include "unback/format/record_decrypt.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "base/file_util.h"
#include "base/strings.h"
#include "sqlite/sqlite.h"
#include "plist/plist.h"
#include "unback/format/manifest_db.h"
#include "testing/test_util/hex.h"
#include "testing/test_util/run_program.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::format {
namespace {

namespace fs = std::filesystem;

Bytes archive(plist::Value top, plist::Array objects) {
  plist::Dictionary root;
  root.add("$top", std::move(top));
  root.add("$objects", plist::Value(std::move(objects)));
  return MUST(plist::encode_plist(plist::Value(std::move(root)), plist::Encoding::kBinary));
}

plist::Value top_root(std::uint64_t i) {
  plist::Dictionary top;
  top.add("root", plist::Value(plist::Uid{i}));
  return plist::Value(std::move(top));
}

plist::Value file_object(plist::Value key_ref, plist::Value cls, plist::Value size) {
  plist::Dictionary d;
  d.add("EncryptionKey", std::move(key_ref));
  d.add("ProtectionClass", std::move(cls));
  d.add("Size", std::move(size));
  return plist::Value(std::move(d));
}

plist::Value key_object(Bytes data) {
  plist::Dictionary d;
  d.add("NS.data", plist::make_data(std::move(data)));
  return plist::Value(std::move(d));
}

TEST(FileRecord, DecodesClassKeyAndSize) {
  Bytes ns(44, 0x5A);
  ns[0] = 3;
  const Bytes good = archive(top_root(1), plist::Array{{plist::make_string("$null"),
                                                         file_object(plist::Value(plist::Uid{2}), plist::make_uint(3),
                                                                     plist::make_int(1234)),
                                                         key_object(ns)}});
  FileRecord r = decode_file_record(good);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.protection_class, 3u);
  EXPECT_EQ(r.size, 1234);
  EXPECT_EQ(r.wrapped_key, Bytes(ns.begin() + 4, ns.end()));

  struct Case {
    const char* name;
    Bytes bytes;
  };
  const plist::Value ref2(plist::Uid{2});
  const Case bad[] = {
      {"not an archive", Bytes{'x'}},
      {"root outside the objects", archive(top_root(9), plist::Array{{plist::make_string("$null")}})},
      {"root not a dictionary", archive(top_root(0), plist::Array{{plist::make_string("$null")}})},
      {"key reference not a UID",
       archive(top_root(1), plist::Array{{plist::make_string("$null"),
                                          file_object(plist::make_int(2), plist::make_int(3), plist::make_int(1)),
                                          key_object(ns)}})},
      {"NS.data shorter than 28 bytes",
       archive(top_root(1), plist::Array{{plist::make_string("$null"),
                                          file_object(ref2, plist::make_int(3), plist::make_int(1)),
                                          key_object(Bytes(27, 1))}})},
      {"no $top", MUST(plist::encode_plist(plist::Value(plist::Dictionary{}), plist::Encoding::kBinary))},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode_file_record(c.bytes).ok);
  }
  // Class and size that are not integers read as 0.
  FileRecord loose = decode_file_record(archive(
      top_root(1), plist::Array{{plist::make_string("$null"),
                                 file_object(ref2, plist::make_string("3"), plist::make_bool(true)), key_object(ns)}}));
  ASSERT_TRUE(loose.ok);
  EXPECT_EQ(loose.protection_class, 0u);
  EXPECT_EQ(loose.size, 0);
}

class PythonRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test_util::run_program({"/usr/bin/python3", TOBRIN_ENCRYPTED_RECORD_WRITER, (dir_.path() / "fx").string()})
                  .exit_code,
              0);
    record_ = dir_.path() / "fx" / "record";
    auto keys = load_keybag(record_, "fixture-pass");
    ASSERT_TRUE(keys.has_value());
    keys_ = *keys;
  }
  void set_manifest_key(const Bytes& key) {
    auto m = MUST(plist::decode_plist_map(as_bytes(MUST(read_file(record_ / "Manifest.plist")))));
    *m.find("ManifestKey") = plist::make_data(key);
    MUST(write_file_atomic(record_ / "Manifest.plist",
                           MUST(plist::encode_plist(plist::Value(std::move(m)), plist::Encoding::kBinary))));
  }
  Bytes manifest_key() {
    auto m = MUST(plist::decode_plist_map(as_bytes(MUST(read_file(record_ / "Manifest.plist")))));
    return m.find("ManifestKey")->as<plist::Data>().value;
  }
  test_util::TempDir dir_;
  fs::path record_;
  ClassKeys keys_;
};

TEST_F(PythonRecord, TheManifestDecryptsToAPrivateDatabaseThatGoesAway) {
  fs::path copy;
  {
    auto m = decrypt_manifest_db(record_, keys_);
    ASSERT_TRUE(m) << m.error().text();
    copy = m->path();
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    auto db = MUST(sqlite::Database::open(copy.string()));
    auto q = MUST(db.prepare("SELECT COUNT(*) FROM Files WHERE domain = 'HomeDomain'"));
    ASSERT_TRUE(MUST(q.step()));
    EXPECT_EQ(q.column_int64(0), 1);
  }
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(PythonRecord, ManifestKeyAndSignatureFailures) {
  const Bytes good = manifest_key();
  struct Case {
    const char* name;
    Bytes key;
    const char* fragment;
  };
  Bytes other_class = good;
  other_class[0] = 9;
  Bytes damaged = good;
  damaged[10] ^= 1;
  Bytes wrong_class_key = good;
  wrong_class_key[0] = 1;  // class 1 exists, its key does not unwrap this
  const Case cases[] = {
      {"27 bytes", Bytes(good.begin(), good.begin() + 27), "missing or too short"},
      {"no such class", other_class, "no class key"},
      {"damaged wrap", damaged, "does not unwrap"},
      {"another class key", wrong_class_key, "does not unwrap"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_manifest_key(c.key);
    auto m = decrypt_manifest_db(record_, keys_);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().text().find(c.fragment), std::string::npos) << m.error().text();
    EXPECT_TRUE(m.error().is(kErrManifestUnreadable));
  }
  set_manifest_key(good);
  // The right key over damaged bytes: no database signature.
  std::string db = MUST(read_file(record_ / "Manifest.db"));
  db[3] ^= 1;
  MUST(write_file_atomic(record_ / "Manifest.db", db));
  auto m = decrypt_manifest_db(record_, keys_);
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().text().find("not a database"), std::string::npos) << m.error().text();
  EXPECT_TRUE(m.error().is(kErrManifestUnreadable));
  db.pop_back();
  MUST(write_file_atomic(record_ / "Manifest.db", db));
  auto cut = decrypt_manifest_db(record_, keys_);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(kErrManifestUnreadable));
  fs::remove(record_ / "Manifest.db");
  auto missing = decrypt_manifest_db(record_, keys_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(kErrManifestUnreadable));
}

// AES-CBC under the zero IV, by python3-cryptography: padded as a device
// pads every file, or the bytes as they are.
Bytes python_cbc(const Bytes& key, const Bytes& plain, bool pad) {
  constexpr const char* kEncrypt = R"py(
import sys
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key, plain = bytes.fromhex(sys.argv[1]), bytes.fromhex(sys.argv[2])
if sys.argv[3] == "pad":
    n = 16 - len(plain) % 16
    plain += bytes([n]) * n
e = Cipher(algorithms.AES(key), modes.CBC(b"\0" * 16)).encryptor()
print((e.update(plain) + e.finalize()).hex())
)py";
  auto out = test_util::run_program(
      {"/usr/bin/python3", "-c", kEncrypt, hex_lower(key), hex_lower(plain), pad ? "pad" : "raw"});
  EXPECT_EQ(out.exit_code, 0);
  return test_util::hex(out.out.substr(0, out.out.find('\n')));
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A device pads every file and records its length: a stored file cut short,
// cut mid-block, wrongly padded or of another length than the recorded one
// is damaged and never appears under its name (an earlier file there
// stays); a valid one is written without its padding, also when no length
// is recorded.
TEST(StoredFile, WhatADeviceWroteIsWrittenAndADamagedFileIsNot) {
  test_util::TempDir dir;
  const Bytes key(32, 0x42);
  Bytes sixteen_pads = text_bytes("0123456789abcdef");
  sixteen_pads.insert(sixteen_pads.end(), 16, 0x10);
  sixteen_pads.insert(sixteen_pads.end(), 16, 'z');
  struct Case {
    const char* name;
    Bytes plain;
    bool pad;
    std::int64_t size;
    std::size_t keep;  // stored bytes kept from the front; SIZE_MAX: all
    DecryptOutcome want;
    std::size_t written;  // length of the file written
  };
  constexpr std::size_t kAll = SIZE_MAX;
  const Case cases[] = {
      {"padded, its length recorded", text_bytes("ten bytes!"), true, 10, kAll, DecryptOutcome::kWritten, 10},
      {"padded, no length recorded", text_bytes("ten bytes!"), true, 0, kAll, DecryptOutcome::kWritten, 10},
      {"whole blocks and a block of padding", Bytes(32, 'w'), true, 32, kAll, DecryptOutcome::kWritten, 32},
      {"empty and padded", Bytes{}, true, 0, kAll, DecryptOutcome::kWritten, 0},
      {"cut to whole blocks", Bytes(100, 'c'), true, 100, 64, DecryptOutcome::kDamaged, 0},
      {"cut to whole blocks ending like padding", sixteen_pads, true, 48, 32, DecryptOutcome::kDamaged, 0},
      {"cut mid-block", Bytes(50, 'm'), true, 50, 40, DecryptOutcome::kDamaged, 0},
      {"cut to nothing", Bytes(50, 'n'), true, 50, 0, DecryptOutcome::kDamaged, 0},
      {"last byte 0, its length recorded", text_bytes(std::string(30, 'x') + std::string(2, '\0')), false, 27, kAll,
       DecryptOutcome::kDamaged, 0},
      {"last byte 17, no length recorded", text_bytes(std::string(31, 'y') + "\x11"), false, 0, kAll,
       DecryptOutcome::kDamaged, 0},
      {"padding bytes that differ", text_bytes(std::string(29, 'p') + "\x02\x03\x03"), false, 0, kAll,
       DecryptOutcome::kDamaged, 0},
      {"padded, a shorter length recorded", text_bytes("0123456789"), true, 4, kAll, DecryptOutcome::kDamaged, 0},
      {"padded, a longer length recorded", text_bytes("0123456789"), true, 20, kAll, DecryptOutcome::kDamaged, 0},
  };
  fs::create_directories(dir / "rec");
  const ConfinedDir rec = MUST(ConfinedDir::open(dir / "rec"));
  const ConfinedDir out = MUST(ConfinedDir::create(dir / "out"));
  fs::create_directories(dir / "out" / "a");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stored = python_cbc(key, c.plain, c.pad);
    if (c.keep != kAll) stored.resize(c.keep);
    MUST(write_file_atomic(dir / "rec" / "src", stored));
    MUST(write_file_atomic(dir / "out" / "a" / "b.bin", std::string_view("earlier")));
    auto r = decrypt_stored_file(rec, "src", key, c.size, out, "a/b.bin");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->outcome, c.want);
    const std::string got = MUST(read_file(dir / "out" / "a" / "b.bin"));
    if (c.want == DecryptOutcome::kWritten) {
      EXPECT_EQ(got, as_chars(ByteView(c.plain).first(c.written)));
      EXPECT_TRUE(r->damage.empty());
    } else {
      EXPECT_EQ(got, "earlier");
      EXPECT_FALSE(r->damage.empty());
    }
    // Nothing else was left beside it, no temporary either.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out" / "a"), fs::directory_iterator()), 1);
  }
}

TEST(StoredFile, OutcomesThatAreNotDamage) {
  test_util::TempDir dir;
  const Bytes key(32, 0x42);
  fs::create_directories(dir / "rec");
  MUST(write_file_atomic(dir / "rec" / "src", python_cbc(key, text_bytes("ten bytes!"), true)));
  MUST(write_file_atomic(dir / "rec" / "empty", std::string_view()));
  const ConfinedDir rec = MUST(ConfinedDir::open(dir / "rec"));
  const ConfinedDir out = MUST(ConfinedDir::create(dir / "out"));
  struct Case {
    const char* name;
    const char* src;
    Bytes key;
    DecryptOutcome want;
  };
  const Case cases[] = {
      {"no stored file", "none", key, DecryptOutcome::kSourceMissing},
      {"a key the cipher refuses", "src", Bytes(5, 0), DecryptOutcome::kUndecryptable},
      {"an empty stored file of no recorded length", "empty", key, DecryptOutcome::kUndecryptable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = decrypt_stored_file(rec, c.src, c.key, 0, out, "x.out");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->outcome, c.want);
    EXPECT_FALSE(fs::exists(dir / "out/x.out"));
  }
}

TEST(StoredFile, NeitherEndPassesThroughALinkOutOfItsFolder) {
  test_util::TempDir dir;
  const Bytes key(32, 0x42);
  const Bytes cipher = python_cbc(key, text_bytes("a stored file"), true);
  fs::create_directories(dir / "outside");
  MUST(write_file_atomic(dir / "outside" / "cipher", cipher));
  fs::create_directories(dir / "rec");
  fs::create_symlink(dir / "outside" / "cipher", dir / "rec" / "stored-link");
  MUST(write_file_atomic(dir / "rec" / "src", cipher));
  fs::create_directories(dir / "out");
  fs::create_symlink(dir / "outside", dir / "out" / "Apps");
  const ConfinedDir rec = MUST(ConfinedDir::open(dir / "rec"));
  const ConfinedDir out = MUST(ConfinedDir::open(dir / "out"));
  // A stored file that is a link out of the record is as good as missing.
  EXPECT_EQ(MUST(decrypt_stored_file(rec, "stored-link", key, 0, out, "x")).outcome, DecryptOutcome::kSourceMissing);
  EXPECT_FALSE(fs::exists(dir / "out" / "x"));
  auto through = decrypt_stored_file(rec, "src", key, 0, out, "Apps/a/x");
  ASSERT_FALSE(through);
  EXPECT_TRUE(is_missing(through.error())) << through.error().text();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
}

// A stored file is read beneath its record: a link there that stays inside
// is followed, one that leaves reads nothing, as if the file were missing.
TEST(StoredFile, LinksAreFollowedOnlyInsideTheRecord) {
  test_util::TempDir dir;
  const Bytes key(32, 0x42);
  const Bytes cipher = python_cbc(key, text_bytes("inside the record"), true);
  const ConfinedDir record = MUST(ConfinedDir::create(dir.path() / "record"));
  fs::create_directories(record.path() / "ab");
  fs::create_directories(dir.path() / "outside");
  MUST(write_file_atomic(record.path() / "ab/inside", cipher));
  MUST(write_file_atomic(dir.path() / "outside/secret", cipher));
  fs::create_symlink("inside", record.path() / "ab/stays");
  fs::create_symlink("../../outside/secret", record.path() / "ab/climbs");
  fs::create_symlink(dir.path() / "outside/secret", record.path() / "ab/absolute");
  fs::create_symlink(dir.path() / "outside", record.path() / "cd");
  struct Case {
    const char* stored;
    DecryptOutcome want;
  };
  const Case cases[] = {
      // Without the kernel's resolution beneath a folder no link is followed at all.
      {"ab/stays", confined_by_kernel() ? DecryptOutcome::kWritten : DecryptOutcome::kSourceMissing},
      {"ab/climbs", DecryptOutcome::kSourceMissing},
      {"ab/absolute", DecryptOutcome::kSourceMissing},
      {"cd/secret", DecryptOutcome::kSourceMissing},
  };
  const ConfinedDir out = MUST(ConfinedDir::create(dir.path() / "out"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    const std::string name = fs::path(c.stored).filename().string();
    const fs::path dst = out.path() / name;
    auto r = decrypt_stored_file(record, c.stored, key, 0, out, name);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->outcome, c.want);
    EXPECT_EQ(fs::exists(dst), c.want == DecryptOutcome::kWritten);
  }
}

}  // namespace
}  // namespace tobrin::unback::format
