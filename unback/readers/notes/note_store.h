// The notes of an extracted tree: the modern note store when the tree holds
// one, else the legacy notes database. A store that is there but cannot be
// read fails (common::kUnreadableData); the other one is not asked instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "unback/readers/notes/note_record.h"

namespace tobrin::unback::notes {

// `id` above 0 asks for that note alone. Bodies (with segments and HTML)
// only when asked for.
Result<std::vector<Note>> load_notes(const std::string& unback_path, bool with_bodies, std::int64_t id);

// One note with its body, segments and HTML; "note <id> not found" when the
// store has no such note.
Result<Note> read_note(const std::string& unback_path, std::int64_t id);

}  // namespace tobrin::unback::notes
