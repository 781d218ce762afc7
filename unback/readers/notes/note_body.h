// Note bodies and table attachments of the modern note store: compressed
// protocol-buffer documents read by field number into paragraphs, styled
// runs and table cells. Pure functions: input that does not decode gives an
// empty result.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/bytes.h"
#include "base/json_record.h"

namespace tobrin::unback::notes {

using NoteTable = std::vector<std::vector<std::string>>;

struct NoteInline {
  std::string Text;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool Strikethrough = false;
  int Superscript = 0;  // 1 super, -1 sub
  std::string Link;
  std::string Color;
  static constexpr auto json_fields() {
    return std::tuple{json_field("Text", &NoteInline::Text),
                      json_field("Bold", &NoteInline::Bold, kJsonOmitEmpty),
                      json_field("Italic", &NoteInline::Italic, kJsonOmitEmpty),
                      json_field("Underline", &NoteInline::Underline, kJsonOmitEmpty),
                      json_field("Strikethrough", &NoteInline::Strikethrough, kJsonOmitEmpty),
                      json_field("Superscript", &NoteInline::Superscript, kJsonOmitEmpty),
                      json_field("Link", &NoteInline::Link, kJsonOmitEmpty),
                      json_field("Color", &NoteInline::Color, kJsonOmitEmpty)};
  }
};

struct NoteSegment {
  std::string Type;  // "text", "image", "table" or "attachment"
  std::string Style;
  std::vector<NoteInline> Inlines;
  int Checked = 0;  // 1 done, 0 open, -1 no checklist state
  std::string AttachmentID;
  std::string UTI;
  std::string Filename;
  NoteTable Table;
  std::string URL;  // a web link's address, from the attachment map
  static constexpr auto json_fields() {
    return std::tuple{json_field("Type", &NoteSegment::Type),
                      json_field("Style", &NoteSegment::Style),
                      json_field("Inlines", &NoteSegment::Inlines, kJsonOmitEmpty),
                      json_field("Checked", &NoteSegment::Checked, kJsonOmitEmpty),
                      json_field("AttachmentID", &NoteSegment::AttachmentID),
                      json_field("UTI", &NoteSegment::UTI),
                      json_field("Filename", &NoteSegment::Filename),
                      json_field("Table", &NoteSegment::Table),
                      json_field("URL", &NoteSegment::URL, kJsonOmitEmpty)};
  }
};

struct NoteAttachmentRef {
  std::string TypeIdentifier;
  std::string MediaIdentifier;
  std::string FileName;
  std::string ContentText;
  NoteTable Table;
  std::string URL;  // the address of a web-link attachment
};
using NoteAttachmentMap = std::map<std::string, NoteAttachmentRef>;

inline constexpr std::string_view kNoteTableType = "com.apple.notes.table";
// Inflated bodies and tables above this give nothing.
inline constexpr std::size_t kMaxInflatedNote = 64u << 20;

// gzip on 1F 8B, zlib on 78, nothing else; no retry in the other form.
std::optional<Bytes> inflate_note_data(ByteView blob);
std::string clean_note_snippet(std::string_view text);
std::string note_snippet_from_data(ByteView blob);
// The same from a body already inflated by inflate_note_data.
std::string note_snippet_from_inflated(ByteView inflated);
bool is_note_image_type(std::string_view type_identifier);
std::string note_paragraph_style_name(std::uint64_t style);
std::string read_note_paragraph_style(ByteView run);
int read_note_checklist_state(ByteView run);
std::string read_note_color(ByteView run);
NoteInline read_note_attribute_run(ByteView run);
std::vector<NoteSegment> decode_note_text(ByteView blob, const NoteAttachmentMap* attachments);
std::vector<NoteSegment> decode_inflated_note_text(ByteView inflated, const NoteAttachmentMap* attachments);
NoteTable decode_note_table(ByteView blob);
NoteTable note_lines_table(std::string_view text);

}  // namespace tobrin::unback::notes
