// The manifest database of a backup record (SQLite): one row per backed-up
// file, under its domain. Read-only unless a caller that rewrites the
// record asks for a writable handle.
#pragma once

#include <filesystem>
#include <utility>

#include "base/result.h"
#include "sqlite/sqlite.h"

namespace tobrin::unback::format {

// Fails before any SQL when the record has no manifest database.
Result<sqlite::Database> open_manifest_db(const std::filesystem::path& record,
                                          sqlite::OpenMode mode = sqlite::OpenMode::kReadOnly);

// A manifest database that cannot be opened or read (not a database, no
// file table, malformed), or whose key or decrypted bytes are unusable: the
// record is damaged, whatever the disk or the password. Its text leads the
// cause's.
extern const ErrorId kErrManifestUnreadable;
Error manifest_unreadable(Error cause);

// `r`, a failure marked as the manifest's.
template <class T>
Result<T> reading_manifest(Result<T> r) {
  if (!r) return fail(manifest_unreadable(std::move(r).error()));
  return r;
}

}  // namespace tobrin::unback::format
