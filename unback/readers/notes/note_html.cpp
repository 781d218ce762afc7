#include "unback/readers/notes/note_html.h"

#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/common/html_text.h"
#include "unback/readers/notes/note_files.h"

namespace tobrin::unback::notes {
namespace {

using common::append_html_escaped;
using common::html_escape;

constexpr std::string_view kLineBreak = "<br>";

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

// The text plus room for each paragraph's and run's tags.
std::size_t html_size_guess(const std::vector<NoteSegment>& segments) {
  constexpr std::size_t kTagsPerSegment = 48, kTagsPerRun = 16;
  std::size_t size = 0;
  for (const auto& s : segments) {
    size += kTagsPerSegment;
    for (const auto& r : s.Inlines) size += r.Text.size() + kTagsPerRun;
  }
  return size;
}

void placeholder(std::string& out, std::string_view start, const NoteSegment& s) {
  out += start;
  out += html_escape(attachment_alt_text(s));
  out += "</div>";
}

}  // namespace

std::string newlines_to_br(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text, kLineBreak);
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
  if (!s.URL.empty()) return s.URL;
  if (!s.UTI.empty()) return s.UTI;
  return i18n::localize("export_attachment");
}

namespace {

void append_note_inlines_html(std::string& out, const std::vector<NoteInline>& runs) {
  std::string end;
  for (const auto& r : runs) {
    if (r.Text.empty()) continue;
    end.clear();
    const auto wrap = [&](std::string_view start, std::string_view close) {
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
    append_html_escaped(out, r.Text, kLineBreak);
    out += end;
  }
}

}  // namespace

std::string render_note_inlines_html(const std::vector<NoteInline>& runs) {
  std::string out;
  append_note_inlines_html(out, runs);
  return out;
}

void render_note_paragraph_html(std::string& out, int& counter, const NoteSegment& s) {
  const std::string_view style = s.Style.empty() ? std::string_view("body") : std::string_view(s.Style);
  const auto paragraph = [&](std::string_view start) {
    out += start;
    append_note_inlines_html(out, s.Inlines);
    out += "</p>";
  };
  if (style == "checklist") {
    paragraph(s.Checked == 1 ? "<p class=\"checklist checked\"><span class=\"mk\">\u2611</span>"
                             : "<p class=\"checklist\"><span class=\"mk\">\u2610</span>");
    counter = 0;
  } else if (style == "bulleted") {
    paragraph("<p class=\"bulleted\"><span class=\"mk\">\u2022</span>");
    counter = 0;
  } else if (style == "dashed") {
    paragraph("<p class=\"dashed\"><span class=\"mk\">\u2013</span>");
    counter = 0;
  } else if (style == "numbered") {
    ++counter;
    paragraph("<p class=\"numbered\"><span class=\"mk\">" + std::to_string(counter) + ".</span> ");
  } else {
    out += "<p class=\"";
    append_html_escaped(out, style);
    paragraph(kTagEnd);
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

namespace {

std::string picture_url(const ConfinedDir* tree, const NoteSegment& s, const NoteAttachmentMap* index) {
  return tree ? find_note_attachment_data_url(*tree, s.AttachmentID, index) : std::string();
}

}  // namespace

std::string render_note_html(const ConfinedDir* tree, const Note& note, const NoteAttachmentMap* index) {
  if (note.Segments.empty()) return "<p>" + newlines_to_br(note.Body.empty() ? note.Snippet : note.Body) + "</p>";
  std::string out;
  out.reserve(html_size_guess(note.Segments));
  int counter = 0;
  for (const auto& s : note.Segments) {
    if (s.Type == "text") {
      render_note_paragraph_html(out, counter, s);
      continue;
    }
    counter = 0;
    if (s.Type == "image") {
      if (std::string url = picture_url(tree, s, index); !url.empty()) {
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
      // A web link opens its address; one the link rule refuses shows it as text.
      if (std::string link = safe_note_link(s.URL); !link.empty()) {
        out += "<a class=\"attach link\" href=\"" + html_escape(link) +
               "\" target=\"_blank\" rel=\"noopener noreferrer\">" + newlines_to_br(s.URL) + "</a>";
        continue;
      }
      if (std::string url = picture_url(tree, s, index); !url.empty()) {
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
