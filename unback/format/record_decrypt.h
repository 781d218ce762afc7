// Decryption of an encrypted backup record's contents with its class keys:
// the manifest database into a private temporary copy, the file records of
// its rows, and single stored files. Everything streams in bounded pieces;
// nothing appears under a destination name before it is complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/result.h"
#include "unback/format/keybag.h"

namespace tobrin::unback::format {

// A decrypted copy of a record's manifest database: mode 0600 in the
// system's temporary folder, removed when this object goes.
class DecryptedManifest {
 public:
  explicit DecryptedManifest(std::filesystem::path path) : path_(std::move(path)) {}
  DecryptedManifest(DecryptedManifest&& o) noexcept : path_(std::exchange(o.path_, {})) {}
  DecryptedManifest& operator=(DecryptedManifest&&) = delete;
  ~DecryptedManifest();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Fails when the manifest list cannot be read, its manifest key is missing,
// not data or shorter than 28 bytes, the key does not unwrap, the database
// cannot be read, or the plaintext does not begin with the SQLite signature
// (what a wrong key gives). Padding is kept. Every failure but those of the
// manifest list and of the temporary copy is kErrManifestUnreadable.
Result<DecryptedManifest> decrypt_manifest_db(const std::filesystem::path& record, const ClassKeys& keys);
// How many manifest databases this process has begun to decrypt.
std::uint64_t manifest_decryptions_ForTesting();

// The keyed archive of a manifest row's file column.
struct FileRecord {
  std::uint32_t protection_class = 0;
  Bytes wrapped_key;  // NS.data from byte 4
  std::int64_t size = 0;
  bool ok = false;
};
FileRecord decode_file_record(ByteView archive);

enum class DecryptOutcome {
  kWritten,
  kSourceMissing,  // no stored file
  kUndecryptable,  // a key the cipher refuses, or an empty file of no recorded size: nothing written
  kDamaged,        // not what the device wrote (see decrypt_stored_file): nothing written
};

struct DecryptedFile {
  DecryptOutcome outcome = DecryptOutcome::kWritten;
  std::string damage;  // for kDamaged: what is wrong, for the log
};

// The stored file `src` below `record` decrypted under `file_key` into
// `dst` below `tree` (mode 0644 less the umask, parents made 0755), through
// a temporary beside it, its padding dropped. A device pads every file and
// records its length, so a file that is not whole blocks, empty while a
// length is recorded, wrongly padded, or of another length than a positive
// recorded `size` is kDamaged (a size of 0 or none, as older manifests
// have, is not compared). A source that is missing or whose link
// leaves the record is kSourceMissing. Other read and write errors fail (a
// destination whose way leaves the tree as is_missing() tells); an earlier
// dst stays unless the file is written. The file is left to the system's
// write-back: whoever writes a tree of them flushes it once at the end
// (sync_file_system).
Result<DecryptedFile> decrypt_stored_file(const ConfinedDir& record, std::string_view src, ByteView file_key,
                                          std::int64_t size, const ConfinedDir& tree, std::string_view dst);

// The unwrapped file key of a row, or none (missing class or bad wrap).
std::optional<Bytes> unwrap_file_key(const ClassKeys& keys, const FileRecord& record);

}  // namespace tobrin::unback::format
