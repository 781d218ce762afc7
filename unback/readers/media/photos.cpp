#include "unback/readers/media/photos.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/paths.h"
#include "base/reference_date.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/media_sniff.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/media/motion_clips.h"
#include "unback/readers/personal/calendar.h"
#include "unback/readers/personal/query_rows.h"

namespace tobrin::unback::media {
namespace {

// The library of iOS 14 and later, with the names and sizes people see;
// trashed assets are left out.
constexpr std::string_view kPrimaryQuery =
    "SELECT a.Z_PK, a.ZFILENAME, a.ZDIRECTORY, a.ZDATECREATED, a.ZWIDTH, a.ZHEIGHT, a.ZDURATION, a.ZKIND, "
    "COALESCE(x.ZORIGINALFILENAME, ''), COALESCE(x.ZORIGINALFILESIZE, 0) "
    "FROM ZASSET a LEFT JOIN ZADDITIONALASSETATTRIBUTES x ON x.ZASSET = a.Z_PK "
    "WHERE COALESCE(a.ZTRASHEDSTATE, 0) = 0 ORDER BY a.ZDATECREATED, a.Z_PK";
// The older asset table, without the attribute columns.
constexpr std::string_view kFallbackQuery =
    "SELECT Z_PK, ZFILENAME, ZDIRECTORY, ZDATECREATED, ZWIDTH, ZHEIGHT, ZDURATION, ZKIND "
    "FROM ZGENERICASSET WHERE COALESCE(ZTRASHEDSTATE, 0) = 0 ORDER BY ZDATECREATED, Z_PK";
constexpr std::string_view kAssetTable = "ZASSET";
constexpr std::string_view kOldAssetTable = "ZGENERICASSET";
constexpr std::string_view kThumbnailTree = "PhotoData/Thumbnails/V2";

Photo photo_row(common::RowScan& row, bool with_attributes) {
  Photo p;
  p.ID = row.integer();
  p.Filename = row.text();
  p.Directory = row.text();
  p.Date = unix_from_2001(row.real());
  p.Width = row.integer();
  p.Height = row.integer();
  p.Duration = row.real();
  p.Kind = row.integer();
  if (with_attributes) {
    p.OriginalName = row.text();
    p.Size = row.integer();
  }
  return p;
}

// Names of the entries of `folder` ending in `suffix` (case-sensitive), in byte order.
std::vector<std::string> names_ending(const ConfinedDir& media, const std::string& folder, std::string_view suffix) {
  std::vector<std::string> out;
  for (auto& e : media.list(folder).value_or(std::vector<ConfinedEntry>()))
    if (e.name.size() > suffix.size() && e.name.ends_with(suffix)) out.push_back(std::move(e.name));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<Photo> photo_from_json(const nlohmann::json& record) {
  return from_json_record<Photo>(record, "photo record", JsonNumbers::kWholeReals);
}

std::string_view photos_primary_query() { return kPrimaryQuery; }

Result<std::vector<Photo>> read_photos(const std::string& unback_path) {
  return common::read_tree_data<std::vector<Photo>>(
      unback_path, common::tree::kPhotosDb, [&](sqlite::Database& db) -> Result<std::vector<Photo>> {
        std::vector<Photo> out;
        // Systems before 14 keep the assets in the older table, without the attribute columns.
        const bool with_attributes = TRY(common::has_table(db, kAssetTable)) || !TRY(common::has_table(db, kOldAssetTable));
        const auto media = common::open_tree_folder(unback_path, common::tree::kMediaDir);
        std::optional<ClipFinder> clips;
        if (media) clips.emplace(*media);
        TRY(personal::for_each_row(db, personal::QuerySpec{with_attributes ? kPrimaryQuery : kFallbackQuery},
                                   [&](const sqlite::Statement& st) {
                                     common::RowScan row(st);
                                     Photo p = photo_row(row, with_attributes);
                                     if (!row.ok()) return;
                                     if (p.Kind == 0 && clips) {
                                       const std::string clip = clips->clip_path(p.Directory, p.Filename);
                                       p.IsLive = !clip.empty();
                                       p.LivePlayable = clips->is_playable(p.Directory, clip);
                                     }
                                     out.push_back(std::move(p));
                                   }));
        return out;
      });
}

std::optional<std::string> photo_thumbnail_folder(std::string_view directory, std::string_view filename) {
  return common::relative_inside(std::string(kThumbnailTree) + "/" + std::string(directory) + "/" + std::string(filename));
}

std::optional<Bytes> find_photo_thumbnail(const ConfinedDir& media, const std::string& folder) {
  std::string best;
  std::int64_t best_size = -1;
  for (std::string_view suffix : {".JPG", ".jpg"}) {
    for (const auto& name : names_ending(media, folder, suffix)) {
      const std::string path = folder + "/" + name;
      const auto st = media.stat(path);
      if (!st) continue;
      if (static_cast<std::int64_t>(st->st_size) > best_size) {
        best_size = st->st_size;
        best = path;
      }
    }
  }
  if (best.empty()) return std::nullopt;
  return common::read_tree_file(media, best, kMaxThumbnailBytes);
}

std::string thumbnail_data_url(const ConfinedDir& media, const std::string& folder) {
  const auto bytes = find_photo_thumbnail(media, folder);
  if (!bytes || bytes->empty()) return "";
  return common::data_url("image/jpeg", *bytes);
}

std::string_view image_file_ext(std::string_view path) {
  const std::string ext = ascii_lower(file_extension(path));
  if (ext == ".gif") return "gif";
  if (ext == ".jpg" || ext == ".jpeg") return "jpg";
  if (ext == ".png") return "png";
  return "";
}

std::string image_file_data_url(const ConfinedDir& media, const std::string& path) {
  const std::string_view ext = image_file_ext(path);
  if (ext.empty()) return "";
  const std::string_view type = ext == "gif" ? "image/gif" : ext == "jpg" ? "image/jpeg" : "image/png";
  const auto bytes = common::read_tree_file(media, path, kMaxThumbnailBytes);
  if (!bytes) return "";
  return common::data_url(type, *bytes);
}

std::string read_photo_thumbnail_url(const std::string& unback_path, const std::string& directory,
                                     const std::string& filename) {
  if (directory.empty() || filename.empty()) return "";
  const auto asset = common::relative_inside(directory + "/" + filename);
  const auto folder = photo_thumbnail_folder(directory, filename);
  if (!asset || !folder) return "";
  const auto media = common::open_tree_folder(unback_path, common::tree::kMediaDir);
  if (!media) return "";
  if (std::string url = thumbnail_data_url(*media, *folder); !url.empty()) return url;
  return image_file_data_url(*media, *asset);
}

}  // namespace tobrin::unback::media
