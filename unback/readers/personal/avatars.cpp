#include "unback/readers/personal/avatars.h"

#include "base/base64.h"
#include "unback/common/backup_db.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_paths.h"

namespace tobrin::unback::personal {
namespace {

// The full-size picture first; else the largest thumbnail that is a picture
// file (other thumbnail formats hold raw pixels).
const std::string& picture_query() {
  static const std::string q =
      "SELECT data FROM (SELECT data, 0 AS pass, typeof(data) IN ('blob', 'text') AND length(data) > 0 AS filled, "
      "0 AS size, rowid AS r "
      "FROM ABFullSizeImage WHERE record_id = ?1 UNION ALL "
      "SELECT data, 1, 1, length(data), rowid FROM ABThumbnailImage WHERE record_id = ?1 AND " +
      std::string(kThumbnailIsPictureFile) + ") ORDER BY filled DESC, pass, size DESC, r LIMIT 1";
  return q;
}
// An image database without thumbnails.
constexpr std::string_view kFullSizeQuery =
    "SELECT data FROM ABFullSizeImage WHERE record_id = ? ORDER BY length(data) > 0 DESC, rowid LIMIT 1";

Result<sqlite::Statement> prepare_picture_query(sqlite::Database& db) {
  auto st = db.prepare(picture_query());
  if (!st) return db.prepare(kFullSizeQuery);
  return st;
}

// The picture of one person; empty when there is none.
Result<Bytes> read_picture(sqlite::Statement& st, std::int64_t person_id) {
  TRY(st.reset());
  TRY(st.bind(1, person_id));
  if (!TRY(st.step())) return Bytes();
  if (st.column_type(0) != sqlite::Statement::Type::kBlob && st.column_type(0) != sqlite::Statement::Type::kText)
    return Bytes();
  return st.column_blob(0);
}

}  // namespace

std::string_view image_media_type(ByteView picture) {
  if (picture.size() > 8 && picture[0] == 0x89 && picture[1] == 0x50) return kPngMediaType;
  return kJpegMediaType;
}

std::string_view detect_avatar_ext(ByteView picture) {
  return image_media_type(picture) == kPngMediaType ? "png" : "jpg";
}

Result<std::string> read_contact_avatar_url(const std::string& unback_path, std::int64_t person_id) {
  const auto picture = TRY(common::read_tree_data<Bytes>(unback_path, common::tree::kAddressBookImagesDb,
                                                         [&](sqlite::Database& db) -> Result<Bytes> {
                                                           auto st = TRY(prepare_picture_query(db));
                                                           return read_picture(st, person_id);
                                                         }));
  if (picture.empty()) return std::string();
  return "data:" + std::string(image_media_type(picture)) + ";base64," + base64_encode(picture);
}

std::map<std::int64_t, Bytes> read_contact_avatar_image(const std::string& unback_path,
                                                        std::span<const std::int64_t> person_ids) {
  std::map<std::int64_t, Bytes> out;
  if (person_ids.empty()) return out;
  if (!common::is_tree_file(unback_path, common::tree::kAddressBookImagesDb)) return out;
  auto db = common::open_tree_sqlite(unback_path, common::tree::kAddressBookImagesDb);
  if (!db) return out;
  auto st = prepare_picture_query(*db);
  if (!st) return out;
  for (const std::int64_t id : person_ids) {
    if (out.contains(id)) continue;
    auto picture = read_picture(*st, id);
    if (picture && !picture->empty()) out.emplace(id, std::move(*picture));
  }
  return out;
}

}  // namespace tobrin::unback::personal
