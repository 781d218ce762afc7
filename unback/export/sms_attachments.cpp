#include "unback/export/sms_attachments.h"

#include <set>
#include <vector>

#include "base/file_util.h"
#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/backup_db.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"
#include "unback/export/record_view.h"

namespace tobrin::unback::export_ {
namespace {

constexpr std::string_view kAttachmentQuery = "SELECT filename, mime_type FROM attachment WHERE ROWID = ?";

std::string last_element(std::string_view path) {
  const std::size_t sep = path.find_last_of("/\\");
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

std::string extension_of(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return std::string(name.substr(dot));
}

struct StoredAttachment {
  std::string stored_path;
  std::string mime_type;
  std::string path;  // below the tree, an existing regular file
};

// One query per distinct ID; IDs without a usable file are left out.
template <class F>
void for_each_attachment_file(const ConfinedDir& tree, const std::string& unback_path, std::span<const std::int64_t> ids,
                              const SmsReaders& readers, F&& f) {
  if (ids.empty() || !readers.resolve_path) return;
  auto db = common::open_tree_sqlite(unback_path, common::tree::kSmsDb);
  if (!db) return;
  auto st = db->prepare(kAttachmentQuery);
  if (!st) return;
  std::set<std::int64_t> seen;
  for (const std::int64_t id : ids) {
    if (!seen.insert(id).second) continue;
    if (!st->reset() || !st->bind(1, id)) continue;
    auto row = st->step();
    if (!row || !*row) continue;
    // A NULL type (common for older attachments) reads as none, so the file still goes along.
    const auto text_at = [&](int column) { return st->column_is_null(column) ? std::string() : st->column_text(column); };
    StoredAttachment a{text_at(0), text_at(1), ""};
    a.path = readers.resolve_path(a.stored_path);
    if (a.path.empty() || !tree.is_file(a.path)) continue;
    f(id, std::move(a));
  }
}

std::string image_ext_of(const common::TreeFile& file, const std::string& hint, const SmsReaders& readers) {
  return readers.media_type ? detect_image_ext(readers.media_type(file, hint)) : "";
}

}  // namespace

std::string detect_image_ext(std::string_view media_type) {
  if (media_type == "image/png") return "png";
  if (media_type == "image/jpeg") return "jpg";
  if (media_type == "image/gif") return "gif";
  return "";
}

std::string attachment_file_name(std::int64_t id, std::string_view stored_path, const common::TreeFile& resolved,
                                 std::string_view mime_type, const SmsReaders& readers) {
  std::string base = stored_path.empty() ? "." : last_element(stored_path);
  const std::string image = image_ext_of(resolved, std::string(mime_type), readers);
  if (base == "." || trim(base).empty()) {
    std::string ext = extension_of(resolved.path);
    if (ext.empty()) ext = image.empty() ? ".bin" : "." + image;
    base = "attachment_" + std::to_string(id) + ext;
  }
  if (image.empty()) return sanitize_file_stem(base);
  const std::string own = ascii_lower(extension_of(base));
  if (own == ".gif" || own == ".jpg" || own == ".png" || own == ".jpeg") return sanitize_file_stem(base);
  std::string stem = base.substr(0, base.size() - extension_of(base).size());
  if (trim(stem).empty()) stem = "attachment_" + std::to_string(id);
  return sanitize_file_stem(stem + "." + image);
}

std::map<std::int64_t, SmsAttachmentFile> load_sms_attachment_paths(const ConfinedDir& tree,
                                                                    const std::string& unback_path,
                                                                    std::span<const std::int64_t> ids,
                                                                    const SmsReaders& readers) {
  std::map<std::int64_t, SmsAttachmentFile> out;
  for_each_attachment_file(tree, unback_path, ids, readers, [&](std::int64_t id, StoredAttachment a) {
    std::string name = attachment_file_name(id, a.stored_path, common::TreeFile{&tree, a.path}, a.mime_type, readers);
    out.emplace(id, SmsAttachmentFile{std::move(a.path), std::move(name)});
  });
  return out;
}

Result<std::map<std::int64_t, std::string>> copy_sms_attachments(const std::string& unback_path,
                                                                 std::string_view chosen_path, std::string_view payload,
                                                                 const SmsReaders& readers) {
  std::vector<std::int64_t> ids;
  const auto json = TRY(parse_payload_json(payload));
  const auto records = TRY(payload_records(json, "export payload"));
  for (const auto& m : records)
    for (const auto& a : m.list("Attachments")) ids.push_back(a.integer("ID"));
  TRY(payload_status(records));
  std::map<std::int64_t, std::string> out;
  const auto tree = common::open_tree_folder(unback_path, "");
  if (!tree) return out;
  const auto files = load_sms_attachment_paths(*tree, unback_path, ids, readers);
  if (files.empty()) return out;
  MediaExporter media(chosen_path);
  for (const std::int64_t id : ids) {
    const auto file = files.find(id);
    if (out.contains(id) || file == files.end()) continue;
    std::string rel = TRY(media.copy(kMediaFolder, file->second.name, *tree, file->second.path));
    if (!rel.empty()) out.emplace(id, std::move(rel));
  }
  return out;
}

std::map<std::int64_t, ImageBlob> load_sms_attachment_images(const std::string& unback_path,
                                                             std::span<const std::int64_t> ids,
                                                             const SmsReaders& readers) {
  std::map<std::int64_t, ImageBlob> out;
  const auto tree = common::open_tree_folder(unback_path, "");
  if (!tree) return out;
  for_each_attachment_file(*tree, unback_path, ids, readers, [&](std::int64_t id, StoredAttachment a) {
    std::string ext = image_ext_of(common::TreeFile{&*tree, a.path}, a.mime_type, readers);
    if (ext.empty()) return;
    auto bytes = common::read_tree_file(*tree, a.path, kMaxAttachmentPictureBytes);
    if (!bytes) return;
    out.emplace(id, ImageBlob{std::move(*bytes), std::move(ext)});
  });
  return out;
}

}  // namespace tobrin::unback::export_
