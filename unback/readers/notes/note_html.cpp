#include "unback/readers/notes/note_html.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "core/catalogue.h"
#include "unback/common/html_text.h"
#include "unback/readers/notes/note_files.h"

namespace tobrin::unback::notes {
namespace {

using common::html_escape;

constexpr std::string_view kAltGlue = "\" alt=\"";
constexpr std::string_view kTagEnd = "\">";

const NoteTable* index_table(const NoteAttachmentMap* index, const std::string& id) {
  if (!index || id.empty()) return nullptr;
  const auto it = index->find(id);
  return it == index->end() || it->second.Table.empty() ? nullptr : &it->second.Table;
}

const NoteTable* rows_of(const NoteSegment& s, const NoteAttachmentMap* index) {
  return !s.Table.empty() ? &s.Table : index_table(index, s.AttachmentID);
}

void placeholder(std::string& out, std::string_view start, const NoteSegment& s) {
  out += start;
  out += html_escape(attachment_alt_text(s));
  out += "</div>";
}

}  // namespace

std::string newlines_to_br(std::string_view text) {
  const std::string escaped = html_escape(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string safe_note_link(std::string_view link) {
  const std::string tested = ascii_lower(trim_unicode_space(link));
  for (std::string_view prefix : {"http://", "https://", "mailto:", "tel:"})
    if (tested.starts_with(prefix)) return std::string(link);
  return {};
}

std::string attachment_alt_text(const NoteSegment& s) {
  if (!s.Filename.empty()) return s.Filename;
  if (!s.UTI.empty()) return s.UTI;
  return core::localize("export_attachment");
}

std::string render_note_inlines_html(const std::vector<NoteInline>& runs) {
  std::string out;
  for (const auto& r : runs) {
    if (r.Text.empty()) continue;
    std::string end;
    const auto wrap = [&](std::string start, std::string_view close) {
      out += start;
      end.insert(0, close);
    };
    if (std::string link = safe_note_link(r.Link); !link.empty())
      wrap("<a href=\"" + html_escape(link) + "\" target=\"_blank\" rel=\"noopener noreferrer\">", "</a>");
    if (!r.Color.empty()) wrap("<span style=\"color:" + html_escape(r.Color) + std::string(kTagEnd), "</span>");
    if (r.Bold) wrap("<strong>", "</strong>");
    if (r.Italic) wrap("<em>", "</em>");
    if (r.Underline) wrap("<u>", "</u>");
    if (r.Strikethrough) wrap("<s>", "</s>");
    if (r.Superscript > 0) wrap("<sup>", "</sup>");
    if (r.Superscript < 0) wrap("<sub>", "</sub>");
    out += newlines_to_br(r.Text);
    out += end;
  }
  return out;
}

void render_note_paragraph_html(std::string& out, int& counter, const NoteSegment& s) {
  const std::string style = s.Style.empty() ? "body" : s.Style;
  const std::string runs = render_note_inlines_html(s.Inlines);
  if (style == "checklist") {
    out += "<p class=\"checklist";
    out += s.Checked == 1 ? " checked\">" : "\">";
    out += "<span class=\"mk\">";
    out += s.Checked == 1 ? "\u2611" : "\u2610";
    out += "</span>" + runs + "</p>";
    counter = 0;
  } else if (style == "bulleted") {
    out += "<p class=\"bulleted\">" + runs + "</p>";
    counter = 0;
  } else if (style == "dashed") {
    out += "<p class=\"dashed\">" + runs + "</p>";
    counter = 0;
  } else if (style == "numbered") {
    ++counter;
    out += "<p class=\"numbered\"><span class=\"mk\">" + std::to_string(counter) + ".</span> " + runs + "</p>";
  } else {
    out += "<p class=\"" + html_escape(style) + std::string(kTagEnd) + runs + "</p>";
    counter = 0;
  }
}

void render_note_table_html(std::string& out, const NoteTable& rows) {
  out += "<table>";
  for (const auto& row : rows) {
    out += "<tr>";
    for (const auto& cell : row) out += "<td>" + newlines_to_br(cell) + "</td>";
    out += "</tr>";
  }
  out += "</table>";
}

std::string render_note_html(const std::string& root, const Note& note, const NoteAttachmentMap* index) {
  if (note.Segments.empty()) return "<p>" + newlines_to_br(note.Body.empty() ? note.Snippet : note.Body) + "</p>";
  std::string out;
  int counter = 0;
  for (const auto& s : note.Segments) {
    if (s.Type == "text") {
      render_note_paragraph_html(out, counter, s);
      continue;
    }
    counter = 0;
    if (s.Type == "image") {
      if (std::string url = find_note_attachment_data_url(root, s.AttachmentID, index); !url.empty()) {
        out += "<img class=\"img\" src=\"" + url + std::string(kAltGlue) + html_escape(s.Filename) + std::string(kTagEnd);
      } else {
        placeholder(out, "<div class=\"attach attach-image\">", s);
      }
    } else if (s.Type == "table") {
      if (const NoteTable* rows = rows_of(s, index)) {
        render_note_table_html(out, *rows);
      } else {
        placeholder(out, "<div class=\"attach attach-table\">", s);
      }
    } else {
      if (s.UTI == kNoteTableType)
        if (const NoteTable* rows = rows_of(s, index)) {
          render_note_table_html(out, *rows);
          continue;
        }
      if (std::string url = find_note_attachment_data_url(root, s.AttachmentID, index); !url.empty()) {
        out += "<img class=\"img attachment\" src=\"" + url + std::string(kAltGlue) +
               html_escape(attachment_alt_text(s)) + std::string(kTagEnd);
      } else {
        placeholder(out, "<div class=\"attach\">", s);
      }
    }
  }
  return out;
}

}  // namespace tobrin::unback::notes
