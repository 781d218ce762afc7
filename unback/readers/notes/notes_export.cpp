#include "unback/readers/notes/notes_export.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/common/html_text.h"
#include "unback/common/tree_files.h"
#include "unback/export/destination.h"
#include "unback/export/html_images.h"
#include "unback/export/naming.h"
#include "unback/readers/notes/note_files.h"
#include "unback/readers/notes/note_html.h"
#include "unback/readers/notes/note_store.h"

namespace tobrin::unback::notes {
namespace {

using common::html_escape;
using common::html_link;

// Link attachments have no file to copy.
constexpr std::string_view kNoLinkType = "public.url";

Result<std::vector<Note>> selected_notes(std::vector<Note> notes, std::string_view payload) {
  const std::string_view trimmed = trim_unicode_space(payload);
  if (trimmed.empty() || trimmed == "[]") return notes;
  nlohmann::json parsed = nlohmann::json::parse(trimmed, nullptr, false);
  if (parsed.is_discarded()) return fail("the selected notes are not a JSON list");
  if (parsed.is_null()) return notes;
  if (!parsed.is_array()) return fail("the selected notes are not a JSON list of note ids");
  std::set<std::int64_t> ids;
  for (const auto& v : parsed) {
    if (!v.is_number_integer()) return fail("the selected notes are not a JSON list of note ids");
    ids.insert(v.get<std::int64_t>());
  }
  if (ids.empty()) return notes;
  std::vector<Note> out;
  for (auto& n : notes)
    if (ids.contains(n.ID)) out.push_back(std::move(n));
  return out;
}

}  // namespace

const std::string_view kNotesStyleSheet =
    "body{font-family:-apple-system,BlinkMacSystemFont,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;max-width:760px;margin:0 auto;padding:24px;color:#1d1d1f;background:#fff}\n"
    ".note{padding:22px 0;border-bottom:1px solid #e5e5ea}\n"
    ".note h2{font-size:20px;line-height:1.3;margin:0 0 4px;font-weight:700}\n"
    ".note .time{font-size:12px;color:#8e8e93;margin-bottom:12px}\n"
    ".note .body p{white-space:pre-wrap;word-break:break-word;line-height:1.55;margin:6px 0}\n"
    ".note .body p.title{font-size:22px;font-weight:700;line-height:1.3;margin:12px 0 4px}\n"
    ".note .body p.heading{font-size:20px;font-weight:700;line-height:1.35;margin:10px 0 4px}\n"
    ".note .body p.subheading{font-size:15px;font-weight:600;color:#3c3c43;margin:6px 0 4px}\n"
    ".note .body p.monospaced{font-family:SFMono-Regular,Consolas,\"Courier New\",monospace;background:#f2f2f7;padding:8px 10px;border-radius:4px}\n"
    ".note .body p.bulleted,.note .body p.dashed,.note .body p.numbered,.note .body p.checklist{padding-left:1.6em;text-indent:-1.6em}\n"
    ".note .body p.checklist.checked{color:#8e8e93;text-decoration:line-through}\n"
    ".note .body .mk{display:inline-block;width:1.6em;text-indent:0;color:#8e8e93}\n"
    ".note .body p.checklist.checked .mk{color:#34c759}\n"
    ".note .body a{color:#0a84ff}\n"
    ".note .body sup,.note .body sub{font-size:.75em}\n"
    ".note .body img{max-width:100%;height:auto;border-radius:6px;border:1px solid #e5e5ea;margin:10px 0;display:block}\n"
    ".note .body table{border-collapse:collapse;margin:10px 0;width:100%;table-layout:fixed;background:#fff}\n"
    ".note .body td{border:1px solid #d1d1d6;padding:7px 10px;font-size:14px;line-height:1.45;vertical-align:top;word-break:break-word}\n"
    ".note .body .attach{display:inline-block;margin:8px 0;padding:6px 12px;font-size:13px;color:#48484a;background:#f2f2f7;border-radius:6px}\n"
    ".note .attachments{display:flex;flex-wrap:wrap;align-items:center;gap:8px;margin-top:12px;padding-top:10px;border-top:1px solid #f2f2f7}\n"
    ".note .attachments-title{font-size:12px;color:#8e8e93}\n"
    ".note .attachments a{display:inline-block;padding:6px 12px;font-size:13px;color:#0a84ff;background:#f2f2f7;border-radius:6px;text-decoration:none}";

std::string export_note_attachment_links(const ConfinedDir* tree, const NoteAttachmentMap& index,
                                         export_::MediaExporter* exporter, const Note& note) {
  if (!exporter || !tree || index.empty()) return {};
  std::set<std::string> copied;
  std::string links;
  for (const auto& s : note.Segments) {
    if (s.AttachmentID.empty() || copied.contains(s.AttachmentID) || s.Type == "image" || s.Type == "table" ||
        s.UTI == kNoLinkType)
      continue;
    const std::string path = resolve_note_attachment_path(*tree, s.AttachmentID, index);
    if (path.empty()) continue;
    const std::string name = !s.Filename.empty() ? s.Filename : base_name(path);
    auto relative = exporter->copy(export_::kMediaFolder, name, *tree, path);
    if (!relative || relative->empty()) continue;
    copied.insert(s.AttachmentID);
    links += "<a href=\"" + html_link(*relative) + "\" target=\"_blank\">" + html_escape(name) + "</a>";
  }
  if (links.empty()) return {};
  return "<div class=\"attachments\"><span class=\"attachments-title\">" +
         html_escape(i18n::localize("export_attachment")) + "</span>" + links + "</div>";
}

std::string render_note_section_html(const std::string& links, const Note& note) {
  std::string out = "<section class=\"note\">";
  out += "<h2>" + html_escape(note.Title.empty() ? i18n::localize("export_untitled_note") : note.Title) + "</h2>";
  if (note.Modified > 0)
    out += "<div class=\"time\">" + html_escape(export_::format_unix_date_time(note.Modified)) + "</div>";
  out += "<div class=\"body\">";
  out += !note.HTML.empty() ? note.HTML : "<p>" + newlines_to_br(note.Body.empty() ? note.Snippet : note.Body) + "</p>";
  out += "</div>";
  out += links;
  out += "</section>";
  return out;
}

Result<export_::Written> export_notes_html(export_::Destination& to, const std::string& unback_path, std::string_view payload) {
  auto all = load_notes(unback_path, true, 0);
  if (!all) return fail(all.error());
  auto notes = selected_notes(std::move(*all), payload);
  if (!notes) return fail(notes.error());
  auto path = export_::ask_save_path(to, export_::default_export_name("notes", ".html"),
                                     i18n::localize("export_notes_title"), i18n::localize("export_html_filter"),
                                     "*.html");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  export_::MediaExporter exporter(*path);
  const NoteAttachmentMap index = load_note_attachment_index(unback_path);
  const auto tree = common::open_tree_folder(unback_path, "");
  std::string doc = "<!DOCTYPE html>\n<html lang=\"" + html_escape(i18n::localize("export_html_lang")) +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    html_escape(i18n::localize("export_notes_doc_title")) + "</title>\n<style>";
  doc += kNotesStyleSheet;
  doc += "</style>\n</head>\n<body>\n";
  for (const auto& note : *notes) {
    doc += render_note_section_html(export_note_attachment_links(tree ? &*tree : nullptr, index, &exporter, note), note);
    doc += "\n";
  }
  doc += "</body>\n</html>\n";
  auto rewritten = export_::rewrite_html_image_sources(doc, &exporter, export_::kMediaFolder, "image");
  if (!rewritten) return fail(rewritten.error());
  auto written = write_file_atomic(*path, *rewritten, AtomicWriteMode{0644, false});
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::notes
