// One decoded note as an HTML fragment: styled paragraphs, runs, links,
// checklists, numbered items, tables and pictures embedded as data URLs.
#pragma once

#include <string>
#include <string_view>

#include "base/confined_dir.h"
#include "unback/readers/notes/note_record.h"

namespace tobrin::unback::notes {

std::string newlines_to_br(std::string_view text);
// The link as stored when its scheme is http, https, mailto or tel; else "".
std::string safe_note_link(std::string_view link);
std::string attachment_alt_text(const NoteSegment& segment);
std::string render_note_inlines_html(const std::vector<NoteInline>& runs);
void render_note_paragraph_html(std::string& out, int& counter, const NoteSegment& segment);
void render_note_table_html(std::string& out, const NoteTable& rows);
// The pictures are read beneath the extracted tree; without one, each shows
// its placeholder.
std::string render_note_html(const ConfinedDir* tree, const Note& note, const NoteAttachmentMap* index);

}  // namespace tobrin::unback::notes
