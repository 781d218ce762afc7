// A note attachment's file in the notes app's folders of an extracted tree,
// and a picture file as a data URL. Failures give empty results.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "unback/readers/notes/note_body.h"

namespace tobrin::unback::notes {

// Files above this are not embedded: the renderer shows its placeholder.
inline constexpr std::uintmax_t kMaxEmbeddedAttachment = 32u << 20;

// The attachment rows of the tree's note store; empty without one, or with
// one that cannot be read (the notes, read first, fail on it).
NoteAttachmentMap load_note_attachment_index(const std::string& root);

// Below, files are reached beneath the extracted tree `tree` and named by
// their "/"-separated paths below it: a link leading out of the tree is
// never followed, nor listed, nor read.

// The largest file of the attachment's media folders named as its row says.
std::string resolve_note_attachment_path(const ConfinedDir& tree, const std::string& id,
                                         const NoteAttachmentMap& index);
// The attachment's own file first (the index names it), then its rendition
// folders; "" when none is a picture. The data URL's type is that of the bytes.
std::string find_note_attachment_data_url(const ConfinedDir& tree, const std::string& id,
                                          const NoteAttachmentMap* index);
std::string note_attachment_data_url(const ConfinedDir& tree, const std::string& path);
std::string note_media_mime_type(std::string_view path);
std::string pick_largest_file(const ConfinedDir& tree, const std::vector<std::string>& candidates);
std::vector<std::string> find_file_by_name(const ConfinedDir& tree, const std::string& folder, std::string_view name);
std::vector<std::string> collect_note_media_files(const ConfinedDir& tree, const std::vector<std::string>& candidates);

}  // namespace tobrin::unback::notes
