// The selected notes as one HTML document with a style sheet, attachments
// copied and pictures saved into the media folder of its companion folder.
#pragma once

#include <string>
#include <string_view>

#include "unback/export/destination.h"
#include "unback/export/media_exporter.h"
#include "unback/readers/notes/note_record.h"

namespace tobrin::unback::notes {

extern const std::string_view kNotesStyleSheet;

// The note's file attachments copied from the tree into the exporter's
// media folder, as the note's links; "" without a tree or an exporter.
std::string export_note_attachment_links(const ConfinedDir* tree, const NoteAttachmentMap& index,
                                         export_::MediaExporter* exporter, const Note& note);
std::string render_note_section_html(const std::string& links, const Note& note);

// `payload`: the JSON list of note ids; empty, "[]", null or an
// empty list export every note. Cancelled: nothing written.
Result<export_::Written> export_notes_html(export_::Destination& to, const std::string& unback_path, std::string_view payload);

}  // namespace tobrin::unback::notes
