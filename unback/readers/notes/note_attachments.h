// The attachment rows of an open modern note store, by attachment
// identifier: type, media folder, file name, content text and table cells.
#pragma once

#include <string_view>

#include "base/result.h"
#include "sqlite/sqlite.h"
#include "unback/readers/notes/note_body.h"

namespace tobrin::unback::notes {

// Attachments whose content text is a table of lines.
inline constexpr std::string_view kNoteLinesTableType = "public.comma-separated-values-text";

// The first query form the store's columns fit; a store that fits none, or
// that fails otherwise, fails (the first form's error when none fits). A row
// that does not read is left out; a later row of one identifier wins.
Result<NoteAttachmentMap> load_note_attachments(sqlite::Database& db);

}  // namespace tobrin::unback::notes
