#include "unback/readers/messages/sms_export.h"

#include <algorithm>

#include "base/file_util.h"
#include "i18n/catalogue.h"
#include "unback/common/html_text.h"
#include "unback/export/destination.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"
#include "unback/export/record_view.h"
#include "unback/export/sms_attachments.h"
#include "unback/readers/messages/attachments.h"
#include "unback/readers/messages/media_types.h"

namespace tobrin::unback::messages {
namespace {

using common::html_escape;
using common::html_link;

constexpr std::string_view kStyleSheet =
    "body{font-family:-apple-system,BlinkMacSystemFont,\"PingFang SC\",\"Microsoft YaHei\",sans-serif;max-width:760px;margin:0 auto;padding:24px;color:#1d1d1f;background:#f2f2f7}\n"
    ".thread{background:#fff;border-radius:12px;padding:16px 18px;margin:0 0 24px}\n"
    ".thread h2{font-size:18px;margin:0 0 2px}\n"
    ".thread .count{font-size:12px;color:#8e8e93;margin-bottom:12px}\n"
    ".msg{display:flex;flex-direction:column;margin:8px 0}\n"
    ".msg.in{align-items:flex-start}\n"
    ".msg.out{align-items:flex-end}\n"
    ".msg .time{font-size:11px;color:#8e8e93;margin:0 6px 2px}\n"
    ".msg .from{font-size:12px;font-weight:600;color:#3a3a3c;margin:0 6px 2px}\n"
    ".bubble{max-width:72%;padding:8px 12px;border-radius:16px;line-height:1.4;word-break:break-word}\n"
    ".in .bubble{background:#e5e5ea;color:#1d1d1f}\n"
    ".out .bubble{background:#0a84ff;color:#fff}\n"
    ".bubble.media{background:transparent;padding:0}\n"
    ".bubble .text{white-space:pre-wrap}\n"
    ".bubble img{display:block;max-width:100%;max-height:360px;border-radius:12px;margin:4px 0}\n"
    ".bubble a.file,.bubble .missing{display:inline-block;margin:4px 0;padding:4px 10px;border-radius:8px;background:rgba(0,0,0,.06);color:inherit}\n"
    ".bubble .missing{opacity:.7}";

struct Thread {
  std::string peer;
  std::vector<const ExportedMessage*> messages;
  std::int64_t last = 0;
};

}  // namespace

Result<std::vector<ExportedMessage>> decode_sms_export_payload(std::string_view payload) {
  const auto json = TRY(export_::parse_payload_json(payload));
  std::vector<ExportedMessage> out;
  const auto records = TRY(export_::payload_records(json, "messages payload"));
  for (const auto& r : records) {
    ExportedMessage m{r.text("Peer"), r.text("Sender"), r.integer("Date"), r.flag("IsFromMe"), r.text("Text"), {}};
    for (const auto& a : r.list("Attachments"))
      m.Attachments.push_back({a.integer("ID"), a.text("Filename"), a.text("MimeType")});
    out.push_back(std::move(m));
  }
  TRY(export_::payload_status(records));
  return out;
}

Result<std::map<std::int64_t, SMSExportedAttachment>> export_sms_attachments(
    const std::string& unback_path, const std::string& html_path, const std::vector<ExportedMessage>& messages) {
  std::map<std::int64_t, SMSExportedAttachment> out;
  std::vector<std::int64_t> ids;
  for (const auto& m : messages)
    for (const auto& a : m.Attachments) ids.push_back(a.ID);
  const auto tree = common::open_tree_folder(unback_path, "");
  if (!tree) return out;
  const auto files = export_::load_sms_attachment_paths(*tree, unback_path, ids, sms_attachment_readers());
  if (files.empty()) return out;
  export_::MediaExporter media(html_path);
  for (const auto& m : messages)
    for (const auto& a : m.Attachments) {
      const auto file = files.find(a.ID);
      if (out.contains(a.ID) || file == files.end()) continue;
      const auto& [path, name] = file->second;
      const common::TreeFile source{&*tree, path};
      SMSExportedAttachment entry;
      entry.file = TRY(media.copy(export_::kMediaFolder, name, *tree, path));
      if (entry.file.empty()) continue;
      if (!detect_media_type(source, a.MimeType).empty()) {
        entry.preview = entry.file;
      } else if (is_heif_file(source)) {
        if (const Bytes png = heic_file_to_png(source); !png.empty())
          entry.preview = TRY(media.save(export_::kMediaFolder, name + ".png", png));
      }
      out.emplace(a.ID, std::move(entry));
    }
  return out;
}

std::string build_sms_html_document(const std::vector<ExportedMessage>& messages,
                                    const std::map<std::int64_t, SMSExportedAttachment>& exported) {
  std::vector<Thread> threads;
  for (const auto& m : messages) {
    auto t = std::find_if(threads.begin(), threads.end(), [&](const Thread& t) { return t.peer == m.Peer; });
    if (t == threads.end()) t = threads.insert(threads.end(), Thread{m.Peer, {}, 0});
    t->messages.push_back(&m);
    t->last = std::max(t->last, m.Date);
  }
  std::stable_sort(threads.begin(), threads.end(), [](const Thread& a, const Thread& b) { return a.last > b.last; });
  for (auto& t : threads)
    std::stable_sort(t.messages.begin(), t.messages.end(),
                     [](const ExportedMessage* a, const ExportedMessage* b) { return a->Date < b->Date; });

  const std::string unknown = i18n::localize("export_sms_unknown");
  const std::string count_pattern = i18n::localize("export_sms_count");
  const std::string fallback_name = i18n::localize("export_attachment");
  const std::string link_label = html_escape(i18n::localize("export_attachment"));
  const std::string missing_label = html_escape(i18n::localize("export_sms_missing_file"));
  std::string doc = "<!DOCTYPE html>\n<html lang=\"" + html_escape(i18n::localize("export_html_lang")) +
                    "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    html_escape(i18n::localize("export_sms_doc_title")) + "</title>\n<style>";
  doc += kStyleSheet;
  doc += "</style>\n</head>\n<body>\n";
  for (const auto& t : threads) {
    std::string count = count_pattern;
    if (const std::size_t at = count.find("%d"); at != std::string::npos)
      count.replace(at, 2, std::to_string(t.messages.size()));
    doc += "<section class=\"thread\">\n<h2>" + html_escape(t.peer.empty() ? unknown : t.peer) +
           "</h2>\n<div class=\"count\">" + html_escape(count) + "</div>\n";
    for (const ExportedMessage* m : t.messages) {
      doc += "<div class=\"msg ";
      doc += m->IsFromMe ? "out" : "in";
      doc += "\"><div class=\"time\">" + html_escape(export_::format_unix_date_time(m->Date)) + "</div>";
      // In a group the thread is the chat: each received message names its member.
      if (!m->IsFromMe && !m->Sender.empty() && m->Sender != t.peer)
        doc += "<div class=\"from\">" + html_escape(m->Sender) + "</div>";
      doc += "<div class=\"";
      doc += m->Text.empty() && !m->Attachments.empty() ? "bubble media" : "bubble";
      doc += "\">";
      if (!m->Text.empty()) doc += "<div class=\"text\">" + html_escape(m->Text) + "</div>";
      for (const auto& a : m->Attachments) {
        static const SMSExportedAttachment kNone;
        const auto found = exported.find(a.ID);
        const SMSExportedAttachment& e = found == exported.end() ? kNone : found->second;
        const std::string display = html_escape(a.Filename.empty() ? fallback_name : a.Filename);
        if (!e.preview.empty())
          doc += "<a href=\"" + html_link(e.file) + "\" target=\"_blank\"><img src=\"" + html_link(e.preview) +
                 "\" alt=\"" + html_escape(a.Filename) + "\"></a>";
        else if (!e.file.empty())
          doc += "<a class=\"file\" href=\"" + html_link(e.file) + "\" target=\"_blank\">" + link_label + ": " + display +
                 "</a>";
        else
          doc += "<div class=\"missing\">" + missing_label + ": " + display + "</div>";
      }
      if (m->Text.empty() && m->Attachments.empty()) doc += "-";
      doc += "</div></div>\n";
    }
    doc += "</section>\n";
  }
  doc += "</body>\n</html>\n";
  return doc;
}

Result<export_::Written> export_sms_html(export_::Destination& to, const std::string& unback_path, std::string_view payload) {
  auto messages = decode_sms_export_payload(payload);
  if (!messages) return fail(messages.error());
  if (messages->empty()) return fail(Error("no data to export"));
  auto path = export_::ask_save_path(to, export_::default_export_name("messages", ".html"),
                                     i18n::localize("export_sms_title"), i18n::localize("export_html_filter"), "*.html");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  auto exported = export_sms_attachments(unback_path, *path, *messages);
  if (!exported) return fail(exported.error());
  auto written = write_file_atomic(*path, build_sms_html_document(*messages, *exported), AtomicWriteMode{0644, false});
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::messages
