// The manifest database of a backup record (SQLite): one row per backed-up
// file, under its domain. Read-only unless a caller that rewrites the
// record asks for a writable handle.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "base/sqlite.h"

namespace tobrin::unback::format {

// Fails before any SQL when the record has no manifest database.
Result<sqlite::Database> open_manifest_db(const std::filesystem::path& record,
                                          sqlite::OpenMode mode = sqlite::OpenMode::kReadOnly);

}  // namespace tobrin::unback::format
