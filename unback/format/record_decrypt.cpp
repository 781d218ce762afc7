#include "unback/format/record_decrypt.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/on_exit.h"
#include "base/sys_call.h"
#include "device/backup/backup_words.h"
#include "plist/keyed_archive.h"
#include "plist/plist.h"
#include "unback/format/backup_crypto.h"
#include "unback/format/manifest_db.h"
#include "unback/format/record_plists.h"
#include "unback/format/record_words.h"

namespace tobrin::unback::format {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;  // a multiple of the AES block
constexpr std::size_t kBlock = 16;
constexpr std::size_t kWrappedKeyOffset = 4;
constexpr std::size_t kMinWrappedEntry = 28;
constexpr std::string_view kSqliteSignature("SQLite format 3\0", 16);
constexpr std::string_view kTempPattern = "tobrin-manifest-XXXXXX";
std::atomic<std::uint64_t> g_manifest_decryptions{0};

// Keyed-archive keys of a manifest row's file record.
constexpr std::string_view kEncryptionKey = "EncryptionKey";
constexpr std::string_view kProtectionClass = "ProtectionClass";
constexpr std::string_view kSize = "Size";
constexpr std::string_view kNsData = "NS.data";

std::int64_t integer_or_zero(const plist::Dictionary& d, std::string_view key) {
  const plist::Value* v = d.find(key);
  if (v == nullptr || !v->is<plist::Integer>()) return 0;
  return v->as<plist::Integer>().as_signed();
}

Result<std::size_t> read_full(File& f, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    std::size_t r = TRY(f.read(reinterpret_cast<char*>(buf) + got, n - got));
    if (r == 0) break;
    got += r;
  }
  return got;
}

// Streams `limit` plaintext bytes of the open file `in` (at offset 0) into
// `out` through `cbc`; false when the cipher refuses.
template <class Sink>
Result<bool> stream_plaintext(File& in, std::uint64_t length, std::uint64_t limit, CbcDecryptor& cbc, Sink&& sink) {
  // Sized for the file: most are a few KiB, and a chunk made, and wiped, for
  // each was most of the time of a record of small files.
  const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length));
  Bytes cipher(chunk);
  Bytes plain;
  plain.reserve(chunk);
  const OnExit wipe{[&] { OPENSSL_cleanse(plain.data(), plain.capacity()); }};
  for (std::uint64_t done = 0; done < length && done < limit;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - done));
    const std::size_t got = TRY(read_full(in, cipher.data(), want));
    if (got != want) return fail("read " + in.path().string() + ": file changed while read", ErrorKind::kIo);
    plain.clear();
    if (!cbc.update(ByteView(cipher.data(), got), plain)) return false;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(got, limit - done));
    TRY(sink(ByteView(plain.data(), take)));
    done += got;
  }
  return true;
}

Result<std::uint64_t> file_length(const File& f) {
  struct stat st {};
  TRY(sys_call("stat " + f.path().string(), [&] { return ::fstat(f.fd(), &st); }));
  return static_cast<std::uint64_t>(st.st_size);
}

// The plaintext of the last block, decrypted on its own (CBC: the block
// before it, or the zero IV, is its chaining value).
Result<std::optional<Bytes>> last_plain_block(File& in, std::uint64_t length, ByteView key) {
  const std::size_t span = length >= 2 * kBlock ? 2 * kBlock : kBlock;
  Bytes tail(span);
  const off_t at = static_cast<off_t>(length - span);
  const ssize_t got =
      TRY(sys_call("read " + in.path().string(), [&] { return ::pread(in.fd(), tail.data(), span, at); }));
  if (static_cast<std::size_t>(got) != span)
    return fail("read " + in.path().string() + ": file changed while read", ErrorKind::kIo);
  auto plain = aes_cbc_decrypt(key, tail);
  if (!plain) return std::optional<Bytes>();
  return std::optional<Bytes>(Bytes(plain->end() - kBlock, plain->end()));
}

std::size_t valid_padding(const Bytes& last_block) {
  const std::uint8_t p = last_block.back();
  if (p < 1 || p > kBlock) return 0;
  for (std::size_t i = kBlock - p; i < kBlock; ++i)
    if (last_block[i] != p) return 0;
  return p;
}

DecryptedFile damaged(std::string why) { return DecryptedFile{DecryptOutcome::kDamaged, std::move(why)}; }

}  // namespace

DecryptedManifest::~DecryptedManifest() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

std::uint64_t manifest_decryptions_ForTesting() { return g_manifest_decryptions.load(std::memory_order_relaxed); }

Result<DecryptedManifest> decrypt_manifest_db(const fs::path& record, const ClassKeys& keys) {
  namespace dw = device::backup::words;
  g_manifest_decryptions.fetch_add(1, std::memory_order_relaxed);
  const fs::path list = record / dw::kManifestPlist;
  std::string bytes = TRY(read_file(list));
  auto manifest = plist::decode_plist_map(as_bytes(bytes));
  if (!manifest) return fail_wrap("backup record: decode " + list.string(), std::move(manifest).error());
  const plist::Value* entry = manifest->find(words::kManifestKey);
  if (entry == nullptr || !entry->is<plist::Data>() || entry->as<plist::Data>().value.size() < kMinWrappedEntry)
    return fail(manifest_unreadable(Error("backup record: the manifest key is missing or too short")));
  const Bytes& wrapped = entry->as<plist::Data>().value;
  auto class_key = keys.find(static_cast<std::uint32_t>(load_le(wrapped.data(), 4)));
  if (class_key == keys.end())
    return fail(manifest_unreadable(Error("backup record: no class key for the manifest database")));
  auto key = aes_unwrap_key(class_key->second, ByteView(wrapped).subspan(kWrappedKeyOffset));
  if (!key) return fail(manifest_unreadable(Error("backup record: the manifest database key does not unwrap")));

  File in = TRY(reading_manifest(File::open(manifest_db_path(record), O_RDONLY)));
  const std::uint64_t length = TRY(reading_manifest(file_length(in)));
  const auto signature_fail = [] {
    return fail(manifest_unreadable(Error("backup record: the decrypted manifest database is not a database")));
  };
  auto cbc = CbcDecryptor::create(*key);
  OPENSSL_cleanse(key->data(), key->size());
  if (!cbc || length == 0 || length % kBlock != 0) return signature_fail();

  std::string pattern = (fs::temp_directory_path() / kTempPattern).string();
  const int fd = TRY(sys_call("create a temporary file in " + fs::temp_directory_path().string(),
                              [&] { return ::mkstemp(pattern.data()); }));  // 0600
  DecryptedManifest out{fs::path(pattern)};
  File tmp = File::adopt(fd, pattern);
  bool first = true;
  bool signed_ok = true;
  bool write_failed = false;  // the copy's disk, not the record
  auto copied = stream_plaintext(in, length, length, *cbc, [&](ByteView plain) -> Result<void> {
    if (first) {
      first = false;
      signed_ok = as_chars(plain).starts_with(kSqliteSignature);
      if (!signed_ok) return fail("signature");
    }
    auto wrote = tmp.write_all(as_chars(plain));
    write_failed = !wrote;
    return wrote;
  });
  if (!signed_ok) return signature_fail();
  if (!copied) return fail(write_failed ? std::move(copied).error() : manifest_unreadable(std::move(copied).error()));
  if (!*copied) return signature_fail();
  TRY(tmp.close());
  return out;
}

FileRecord decode_file_record(ByteView archive) {
  FileRecord out;
  auto root = plist::decode_plist_map(archive);
  if (!root) return out;
  const auto keyed = plist::KeyedArchive::of(*root);
  if (!keyed) return out;
  const plist::Dictionary* file = keyed->dictionary(keyed->top_member());
  if (file == nullptr) return out;
  const plist::Dictionary* key = keyed->dictionary(file->find(kEncryptionKey));
  if (key == nullptr) return out;
  const plist::Value* data = key->find(kNsData);
  if (data == nullptr || !data->is<plist::Data>() || data->as<plist::Data>().value.size() < kMinWrappedEntry) return out;
  const Bytes& bytes = data->as<plist::Data>().value;
  out.wrapped_key.assign(bytes.begin() + kWrappedKeyOffset, bytes.end());
  out.protection_class = static_cast<std::uint32_t>(integer_or_zero(*file, kProtectionClass));
  out.size = integer_or_zero(*file, kSize);
  out.ok = true;
  return out;
}

std::optional<Bytes> unwrap_file_key(const ClassKeys& keys, const FileRecord& record) {
  if (!record.ok) return std::nullopt;
  auto class_key = keys.find(record.protection_class);
  if (class_key == keys.end()) return std::nullopt;
  return aes_unwrap_key(class_key->second, record.wrapped_key);
}

Result<DecryptedFile> decrypt_stored_file(const ConfinedDir& record, std::string_view src, ByteView file_key,
                                          std::int64_t size, const ConfinedDir& tree, std::string_view dst) {
  auto opened = record.open_at(src, O_RDONLY);
  if (!opened) {
    if (is_missing(opened.error())) return DecryptedFile{DecryptOutcome::kSourceMissing, {}};
    return fail(std::move(opened).error());
  }
  File in = File::adopt(opened->release(), record.shown(src));
  const std::uint64_t length = TRY(file_length(in));
  const bool sized = size > 0;
  const auto recorded = static_cast<std::uint64_t>(size);
  if (length == 0) {
    if (!sized) return DecryptedFile{DecryptOutcome::kUndecryptable, {}};
    return damaged("the stored file is empty, the manifest records " + std::to_string(recorded) + " bytes");
  }
  if (length % kBlock != 0) return damaged(std::to_string(length) + " stored bytes are not whole cipher blocks");
  auto cbc = CbcDecryptor::create(file_key);
  if (!cbc) return DecryptedFile{DecryptOutcome::kUndecryptable, {}};
  auto last = TRY(last_plain_block(in, length, file_key));
  if (!last) return DecryptedFile{DecryptOutcome::kUndecryptable, {}};
  const std::size_t padding = valid_padding(*last);
  if (padding == 0) return damaged("the padding of its last block is wrong");
  const std::uint64_t plain = length - padding;
  if (sized && plain != recorded)
    return damaged(std::to_string(plain) + " bytes decrypted, the manifest records " + std::to_string(recorded));

  // Flushed with the whole tree: a flush per file was most of the time of a record of small files.
  AtomicFileWriter out = TRY(tree.create_file(dst, AtomicWriteMode{0644, false, false}));
  const bool ok = TRY(stream_plaintext(in, length, plain, *cbc, [&](ByteView bytes) { return out.write(bytes); }));
  if (!ok) return DecryptedFile{DecryptOutcome::kUndecryptable, {}};
  TRY(out.commit());
  return DecryptedFile{};
}

}  // namespace tobrin::unback::format
