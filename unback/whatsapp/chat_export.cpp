#include "unback/whatsapp/chat_export.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/delimited.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/whatsapp/calls.h"
#include "unback/whatsapp/container.h"
#include "unback/whatsapp/export_texts.h"

namespace tobrin::unback::whatsapp {
namespace {

namespace ex = export_;

constexpr std::string_view kFormats[] = {"csv", "txt", "json", "sql", "html", "excel"};
const std::string kTableKeys[] = {"export_time",   "export_direction", "export_type",
                                  "export_sender", "export_content",   "export_wechat_media"};

Result<export_::Written> export_table(export_::Destination& to, const ChatExportInput& in, WhatsAppChatReader& reader, const std::string& format) {
  auto path = ex::ask_export_path(to, in.file_stem + "_" + in.exported_at + "." + format, format);
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  // The few labels looked up once, not per message.
  const std::string direction[] = {whatsapp_direction_label(false), whatsapp_direction_label(true)};
  const std::string me = whatsapp_sender_label(WhatsAppMessage{.FromMe = true}, in.chat_title);
  std::map<std::string, std::string, std::less<>> kinds;
  const auto kind_label = [&](const std::string& kind) -> const std::string& {
    auto it = kinds.find(kind);
    if (it == kinds.end()) it = kinds.emplace(kind, whatsapp_kind_label(kind)).first;
    return it->second;
  };
  // One row refilled for every message, the chat streamed from the database.
  ex::Row row(std::size(kTableKeys));
  ex::LocalMinuteTexts times;
  return ex::write_delimited_export(*path, format, ex::localize_headers(kTableKeys), [&](const ex::RowSink& emit) -> Result<void> {
    TRY(reader.read([&](WhatsAppMessage&& m) {
      row[0] = times.text(m.Time);
      row[1] = direction[m.FromMe ? 1 : 0];
      row[2] = kind_label(m.Kind);
      if (m.FromMe)
        row[3] = me;
      else
        row[3] = whatsapp_sender_label(m, in.chat_title);
      row[4] = render_whatsapp_message_text(m);
      row[5] = ex::copy_chat_media(&media, in.messages_dir, {m.MediaPath, m.MotionPath});
      return emit(row);
    }));
    return {};
  });
}

}  // namespace

ex::ChatExport whatsapp_to_chat_export(std::string account, std::string chat_jid, std::string chat_title,
                                       const std::vector<WhatsAppMessage>& messages) {
  struct Labels {
    std::string direction(bool from_me) const { return whatsapp_direction_label(from_me); }
    std::string kind(std::string_view kind) const { return whatsapp_kind_label(kind); }
    std::string sender(std::string_view title, const WhatsAppMessage& m) const {
      return whatsapp_sender_label(m, title);
    }
    std::string text(const WhatsAppMessage& m) const { return render_whatsapp_message_text(m); }
  };
  return ex::whatsapp_to_chat_export(std::move(account), std::move(chat_jid), std::move(chat_title), messages,
                                     Labels{});
}

Result<export_::Written> export_whatsapp_chat(export_::Destination& to, const std::string& unback_path, const std::string& chat_jid,
                                             const std::string& format) {
  const std::string f = ascii_lower(trim_unicode_space(format));
  if (trim_unicode_space(chat_jid).empty()) return fail(export_::catalogue_refusal("export_whatsapp_no_chat"));
  if (std::find(std::begin(kFormats), std::end(kFormats), f) == std::end(kFormats))
    return fail(export_::catalogue_refusal("export_format_unsupported"));
  const auto path = resolve_whatsapp_path(unback_path);
  if (!path) {
    // The viewer lists only chats it read, so there is nothing to lose here.
    log::warn("whatsapp export: no WhatsApp data in the tree", {{"path", unback_path}});
    return export_::Written{};
  }
  auto reader = WhatsAppChatReader::open(unback_path, chat_jid);
  if (!reader) return fail(reader.error());
  const auto messages_dir = open_message_folder(unback_path, *path);
  const auto pictures_dir = open_profile_folder(unback_path, *path);
  ChatExportInput in{path->container,
                     messages_dir ? &*messages_dir : nullptr,
                     pictures_dir ? &*pictures_dir : nullptr,
                     chat_jid,
                     read_whatsapp_chat_info(unback_path, chat_jid),
                     ex::sanitize_export_file_name(jid_user_part(chat_jid)),
                     ex::export_time_stamp(),
                     {}};
  if (f == "csv" || f == "txt") return export_table(to, in, *reader, f);
  auto messages = reader->read_all();
  if (!messages) return fail(messages.error());
  in.messages = std::move(*messages);
  if (f == "json" || f == "sql") {
    const auto owner = read_whatsapp_own_identity(in.container);
    return ex::export_chat_archive(to, f, in.file_stem, in.messages_dir,
                                   whatsapp_to_chat_export(owner.empty() ? std::string() : owner.front(), in.chat_jid,
                                                           in.chat_title, in.messages),
                                   {});
  }
  if (f == "html") return export_whatsapp_html(to, in);
  return write_whatsapp_messages_xlsx(to, in);
}

}  // namespace tobrin::unback::whatsapp
