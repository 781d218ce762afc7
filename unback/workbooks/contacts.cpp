#include "unback/workbooks/contacts.h"

#include "i18n/catalogue.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/export/payload_media.h"
#include "unback/export/table_builder.h"
#include "unback/readers/personal/avatars.h"
#include "unback/readers/personal/contacts.h"
#include "unback/readers/personal/payload_rows.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::workbooks {
namespace {

constexpr double kPictureRowPoints = 84;
constexpr std::int64_t kPictureColumn = 2;

std::string avatar_ext(ByteView picture) { return std::string(personal::detect_avatar_ext(picture)); }

// The export table's contact row (name, nickname, company, job title,
// department, phone, e-mail, URL, address, note, avatar file) in workbook
// order: name, avatar file, picture cell, then the rest.
std::vector<std::string> workbook_row(std::vector<std::string> t) {
  std::vector<std::string> row;
  row.reserve(12);
  row.push_back(std::move(t[0]));
  row.push_back(std::move(t[10]));
  row.emplace_back();
  for (std::size_t i = 1; i < 10; ++i) row.push_back(std::move(t[i]));
  return row;
}

}  // namespace

Result<export_::Written> build_contacts_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                        std::string_view payload) {
  auto path = export_::ask_xlsx_path(to, export_::default_export_name(data_type, ".xlsx"));
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  auto contacts = personal::parse_json_rows<personal::Contact>(
      payload, personal::contact_from, []() -> Result<std::vector<personal::Contact>> { return std::vector<personal::Contact>(); });
  if (!contacts) return fail(contacts.error());
  std::vector<std::int64_t> keys;
  for (const auto& c : *contacts)
    if (c.HasAvatar) keys.push_back(personal::avatar_key(c));
  const auto images = personal::read_contact_avatar_image(unback_path, keys);
  export_::ExportMedia media;
  auto saved = export_::save_contact_avatars(*path, payload, images, avatar_ext);
  if (!saved) return fail(saved.error());
  media.contact_avatars = std::move(*saved);
  auto table = export_::build_export_table("contacts", payload, media, {});
  if (!table) return fail(table.error());

  xlsx::XlsxSheet sheet;
  sheet.name = std::string(data_type);
  sheet.header = workbook_row(std::move(table->headers));
  sheet.header[2] = i18n::localize("export_avatar_picture");
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    sheet.rows.push_back(workbook_row(std::move(table->rows[i])));
    const auto image = images.find(personal::avatar_key((*contacts)[i]));
    if (image == images.end() || image->second.empty()) continue;
    const std::int64_t row = static_cast<std::int64_t>(i) + 2;
    sheet.pictures.push_back({row, kPictureColumn, avatar_ext(image->second), image->second});
    sheet.row_heights[row] = kPictureRowPoints;
  }
  auto written = xlsx::write_xlsx(*path, std::span(&sheet, 1));
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::workbooks
