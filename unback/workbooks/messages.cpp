#include "unback/workbooks/messages.h"

#include "i18n/catalogue.h"
#include "unback/export/destination.h"
#include "unback/export/labels.h"
#include "unback/export/naming.h"
#include "unback/readers/personal/payload_rows.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::workbooks {
namespace {

constexpr double kPictureRowPoints = 84;
constexpr std::int64_t kPictureColumn = 5;

struct Message {
  std::string conversation, sender, receiver, text;
  bool from_me = false;
  std::int64_t date = 0;
  std::vector<export_::AttachmentRef> attachments;
};

Message message_from(const export_::RecordView& r) {
  Message m{r.text("Peer"), r.text("Sender"), r.text("Receiver"), r.text("Text"), r.flag("IsFromMe"), r.integer("Date"), {}};
  for (const auto& a : r.list("Attachments")) m.attachments.push_back({a.integer("ID"), a.text("Filename"), a.flag("IsImage")});
  return m;
}

}  // namespace

Result<export_::Written> build_messages_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                        std::string_view payload, const export_::SmsReaders& readers) {
  auto path = export_::ask_xlsx_path(to, export_::default_export_name(data_type, ".xlsx"));
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  auto messages = personal::parse_json_rows<Message>(
      payload, message_from, []() -> Result<std::vector<Message>> { return std::vector<Message>(); });
  if (!messages) return fail(messages.error());
  auto copied = export_::copy_sms_attachments(unback_path, *path, payload, readers);
  if (!copied) return fail(copied.error());
  std::vector<std::int64_t> image_ids;
  for (const auto& m : *messages)
    for (const auto& a : m.attachments)
      if (a.is_image) image_ids.push_back(a.id);
  const auto images = export_::load_sms_attachment_images(unback_path, image_ids, readers);

  xlsx::XlsxSheet sheet;
  sheet.name = std::string(data_type);
  // The conversation first: in a group chat neither sender nor receiver names it.
  const std::vector<std::string> keys = {"export_sms_peer", "export_sender", "export_receiver",  "export_content",
                                         "export_attachment", "export_image", "export_direction", "export_time"};
  sheet.header = export_::localize_headers(keys);
  for (std::size_t i = 0; i < messages->size(); ++i) {
    const Message& m = (*messages)[i];
    sheet.rows.push_back({m.conversation, m.sender, m.receiver, m.text, export_::join_localized_labels(m.attachments, *copied), "",
                          i18n::localize(m.from_me ? "export_send" : "export_receive"),
                          export_::format_unix_date_time(m.date)});
    for (const auto& a : m.attachments) {
      const auto image = images.find(a.id);
      if (image == images.end()) continue;
      const std::int64_t row = static_cast<std::int64_t>(i) + 2;
      sheet.pictures.push_back({row, kPictureColumn, image->second.ext, image->second.data});
      sheet.row_heights[row] = kPictureRowPoints;
      break;
    }
  }
  auto written = xlsx::write_xlsx(*path, std::span(&sheet, 1));
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::workbooks
