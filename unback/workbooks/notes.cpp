#include "unback/workbooks/notes.h"

#include <fmt/format.h>

#include <algorithm>

#include "i18n/catalogue.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/export/record_view.h"
#include "unback/export/table_builder.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::workbooks {
namespace {

constexpr double kPictureRowPoints = 84;

std::size_t image_column_count(const std::map<std::int64_t, std::vector<export_::ImageBlob>>& images) {
  std::size_t n = 0;
  for (const auto& [id, list] : images) n = std::max(n, list.size());
  return n;
}

Result<std::vector<std::int64_t>> note_ids(std::string_view payload) {
  const auto json = TRY(export_::parse_payload_json(payload));
  const auto records = TRY(export_::payload_records(json, "export payload"));
  std::vector<std::int64_t> ids;
  for (const auto& note : records) ids.push_back(note.integer("ID"));
  TRY(export_::payload_status(records));
  return ids;
}

}  // namespace

std::vector<std::string> notes_workbook_header(std::size_t image_columns) {
  auto header = export_::build_export_table("notes", "[]", {}, {});
  std::vector<std::string> out = header ? std::move(header->headers) : std::vector<std::string>();
  if (image_columns > 0) out.push_back(i18n::localize("export_image"));
  const std::string numbered = i18n::localize("export_note_image_numbered");
  for (std::size_t k = 2; k <= image_columns; ++k) out.push_back(fmt::format("{} {}", numbered, k));
  return out;
}

Result<export_::Written> build_notes_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                     std::string_view payload, const export_::PayloadReaders& readers) {
  auto path = export_::ask_xlsx_path(to, export_::default_export_name(data_type, ".xlsx"), "export_notes_xlsx_title");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  auto media = export_::decode_export_payload(unback_path, data_type, *path, payload, readers);
  if (!media) return fail(media.error());
  auto table = export_::build_export_table(data_type, payload, *media, {});
  if (!table) return fail(table.error());

  xlsx::XlsxSheet sheet;
  sheet.name = std::string(data_type);
  const std::size_t columns = image_column_count(media->note_image_data);
  if (columns == 0) {
    sheet.header = std::move(table->headers);
    sheet.rows = std::move(table->rows);
  } else {
    auto ids = note_ids(payload);
    if (!ids) return fail(ids.error());
    const std::size_t base = table->headers.size();
    sheet.header = notes_workbook_header(columns);
    for (std::size_t i = 0; i < table->rows.size(); ++i) {
      auto row = std::move(table->rows[i]);
      if (row.size() < base + columns) row.resize(base + columns);
      sheet.rows.push_back(std::move(row));
      if (i >= ids->size()) continue;
      const auto images = media->note_image_data.find((*ids)[i]);
      if (images == media->note_image_data.end()) continue;
      const std::int64_t sheet_row = static_cast<std::int64_t>(i) + 2;
      for (std::size_t j = 0; j < images->second.size(); ++j) {
        const auto& image = images->second[j];
        if (image.data.empty()) continue;
        sheet.pictures.push_back(
            xlsx::XlsxPicture{sheet_row, static_cast<std::int64_t>(base + j), image.ext, image.data});
        sheet.row_heights[sheet_row] = kPictureRowPoints;
      }
    }
  }
  auto written = xlsx::write_xlsx(*path, std::span(&sheet, 1));
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::workbooks
