#include "unback/workbooks/photos.h"

#include "i18n/catalogue.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/export/destination.h"
#include "unback/export/naming.h"
#include "unback/export/table_builder.h"
#include "unback/readers/personal/payload_rows.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::workbooks {
namespace {

constexpr double kPictureRowPoints = 84;
constexpr std::int64_t kPictureColumn = 1;
constexpr std::string_view kThumbnails = "PhotoData/Thumbnails/V2";

struct PhotoRef {
  std::string directory, filename;
  std::int64_t kind = 0;
};
PhotoRef photo_from(const export_::RecordView& r) { return {r.text("Directory"), r.text("Filename"), r.integer("Kind")}; }

// The thumbnail, or for a photo (not a video) its own file when it is a
// picture of at most 5 MiB.
std::optional<xlsx::XlsxPicture> picture_of(const ConfinedDir& media, const PhotoRef& p, const PhotoReaders& readers) {
  if (p.directory.empty() || p.filename.empty()) return std::nullopt;
  const std::string rel = p.directory + "/" + p.filename;
  if (const auto folder = common::relative_inside(std::string(kThumbnails) + "/" + rel); folder && readers.find_thumbnail) {
    if (auto bytes = readers.find_thumbnail(media, *folder); bytes && !bytes->empty())
      return xlsx::XlsxPicture{0, 0, "jpg", std::move(*bytes)};
  }
  if (p.kind != 0 || !readers.image_ext) return std::nullopt;
  const auto path = common::relative_inside(rel);
  if (!path) return std::nullopt;
  const std::string ext = readers.image_ext(*path);
  if (ext.empty()) return std::nullopt;
  auto bytes = common::read_tree_file(media, *path, kMaxPictureBytes);
  if (!bytes) return std::nullopt;
  return xlsx::XlsxPicture{0, 0, ext, std::move(*bytes)};
}

// The table's photo row with the picture cell after the name.
std::vector<std::string> workbook_row(std::vector<std::string> t) {
  t.insert(t.begin() + 1, std::string());
  return t;
}

}  // namespace

Result<export_::Written> build_photos_workbook(export_::Destination& to, const std::string& unback_path, std::string_view data_type,
                                      std::string_view payload, const PhotoReaders& readers) {
  auto path = export_::ask_xlsx_path(to, export_::default_export_name(data_type, ".xlsx"));
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  auto photos = personal::parse_json_rows<PhotoRef>(
      payload, photo_from, []() -> Result<std::vector<PhotoRef>> { return std::vector<PhotoRef>(); });
  if (!photos) return fail(photos.error());
  auto copies = export_::copy_export_photos(unback_path, *path, payload, readers.payload);
  if (!copies) return fail(copies.error());
  export_::ExportMedia media;
  media.photo_files = std::move(copies->files);
  media.live_clips = std::move(copies->clips);
  auto table = export_::build_export_table("photos", payload, media, {});
  if (!table) return fail(table.error());

  xlsx::XlsxSheet sheet;
  sheet.name = std::string(data_type);
  sheet.header = workbook_row(std::move(table->headers));
  sheet.header[1] = i18n::localize("export_image");
  const auto media_dir = common::open_tree_folder(unback_path, common::tree::kMediaDir);
  for (std::size_t i = 0; i < table->rows.size(); ++i) {
    sheet.rows.push_back(workbook_row(std::move(table->rows[i])));
    auto picture = media_dir ? picture_of(*media_dir, (*photos)[i], readers) : std::nullopt;
    if (!picture) continue;
    const std::int64_t row = static_cast<std::int64_t>(i) + 2;
    picture->row = row;
    picture->col = kPictureColumn;
    sheet.pictures.push_back(std::move(*picture));
    sheet.row_heights[row] = kPictureRowPoints;
  }
  auto written = xlsx::write_xlsx(*path, std::span(&sheet, 1));
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

}  // namespace tobrin::unback::workbooks
