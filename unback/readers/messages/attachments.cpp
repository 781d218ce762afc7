#include "unback/readers/messages/attachments.h"

#include "base/paths.h"
#include "base/strings.h"
#include "plist/plist.h"
#include "unback/common/backup_db.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"
#include "unback/readers/messages/chunked_ids.h"
#include "unback/readers/messages/media_types.h"

namespace tobrin::unback::messages {
namespace {

constexpr std::string_view kAttachmentTable = "attachment";
constexpr std::string_view kJoinTable = "message_attachment_join";
constexpr std::string_view kAttributionColumn = "attribution_info";
constexpr std::string_view kStickerColumn = "is_sticker";
constexpr std::string_view kSizeColumn = "total_bytes";

constexpr std::string_view kListHead =
    "SELECT j.message_id, a.ROWID, COALESCE(a.filename, ''), COALESCE(a.mime_type, ''), COALESCE(";
constexpr std::string_view kListMiddle = ", x''), COALESCE(";
constexpr std::string_view kListSizeMiddle = ", 0), COALESCE(";
constexpr std::string_view kListMiddle2 =
    ", 0) FROM message_attachment_join j JOIN attachment a ON a.ROWID = j.attachment_id WHERE j.message_id IN (";
constexpr std::string_view kListTail = ") ORDER BY j.message_id, j.ROWID";

constexpr std::string_view kOneQuery =
    "SELECT COALESCE(filename, ''), COALESCE(mime_type, '') FROM attachment WHERE ROWID = ?";


// Stored paths are relative to the device user's home once its own
// prefixes are gone.
constexpr std::string_view kHomePrefixes[] = {"private/var/mobile/", "var/mobile/"};
constexpr std::string_view kLibraryPrefix = "Library/";
constexpr std::string_view kAttachmentsPrefix = "Attachments/";
constexpr std::string_view kSmsHead = "Library/SMS/";
constexpr std::string_view kAttachmentsHead = "Library/SMS/Attachments/";
constexpr std::string_view kMobileHome = "var/mobile/";

std::string last_element(std::string_view path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  const std::size_t sep = path.find_last_of("/\\");
  return std::string(trim(sep == std::string_view::npos ? path : path.substr(sep + 1)));
}

void remove_prefix(std::string& s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.erase(0, prefix.size());
}

// The stored path and declared type of one attachment; nullopt when there
// is no such row or it does not read.
Result<std::optional<std::pair<std::string, std::string>>> stored_attachment(sqlite::Database& db, std::int64_t id) {
  auto st = TRY(db.prepare(kOneQuery));
  TRY(st.bind(1, id));
  if (!TRY(st.step())) return std::nullopt;
  common::RowScan scan(st);
  std::string stored = scan.text();
  std::string declared = scan.text();
  if (!scan.ok()) return std::nullopt;
  return std::optional(std::pair{std::move(stored), std::move(declared)});
}

}  // namespace

void write_json(JsonWriter& w, const SMSAttachment& a) {
  static const JsonKey kID("ID"), kFilename("Filename"), kMimeType("MimeType"), kSize("Size"), kIsImage("IsImage"),
      kKind("Kind"), kCardAsset("CardAsset"), kSourceApp("SourceApp"), kDataURL("DataURL");
  w.begin_object();
  w.key(kID);
  w.integer(a.ID);
  w.key(kFilename);
  w.string(a.Filename);
  w.key(kMimeType);
  w.string(a.MimeType);
  w.key(kSize);
  w.integer(a.Size);
  w.key(kIsImage);
  w.boolean(a.IsImage);
  w.key(kKind);
  w.string(a.Kind);
  w.key(kCardAsset);
  w.boolean(a.CardAsset);
  w.key(kSourceApp);
  w.string(a.SourceApp);
  if (!a.DataURL.empty()) {
    w.key(kDataURL);
    w.string(a.DataURL);
  }
  w.end_object();
}

nlohmann::ordered_json to_json(const SMSAttachment& a) {
  JsonWriter w;
  write_json(w, a);
  return w.finish().parse();
}

std::string sms_attachment_path(std::string_view stored_path) {
  std::string path(trim(stored_path));
  if (path.empty()) return "";
  for (char& c : path)
    if (c == '\\') c = '/';
  remove_prefix(path, "file://");
  remove_prefix(path, "~/");
  remove_prefix(path, "/");
  for (std::string_view home : kHomePrefixes)
    if (path.starts_with(home)) {
      path.erase(0, home.size());
      break;
    }
  if (!path.starts_with(kLibraryPrefix))
    path.insert(0, path.starts_with(kAttachmentsPrefix) ? kSmsHead : kAttachmentsHead);
  const auto inside = common::relative_inside(path);
  if (!inside || inside->empty()) return "";
  return std::string(kMobileHome) + *inside;
}

export_::SmsReaders sms_attachment_readers() {
  export_::SmsReaders r;
  r.resolve_path = [](const std::string& stored) { return sms_attachment_path(stored); };
  r.media_type = [](const common::TreeFile& file, const std::string& declared) {
    return detect_media_type(file, declared);
  };
  return r;
}

std::string name_from_plist_blob(ByteView blob) {
  if (blob.empty()) return "";
  auto dict = plist::decode_plist_map(blob);
  if (!dict) return "";
  const plist::Value* name = dict->find("name");
  const auto* text = name ? name->get_if<plist::String>() : nullptr;
  return text ? std::string(trim(text->value)) : "";
}

Result<std::map<std::int64_t, std::vector<SMSAttachment>>> read_sms_attachments(
    sqlite::Database& db, const std::string& unback_path, std::span<const std::int64_t> message_ids) {
  std::map<std::int64_t, std::vector<SMSAttachment>> out;
  if (message_ids.empty()) return out;
  if (!TRY(common::has_table(db, kAttachmentTable)) || !TRY(common::has_table(db, kJoinTable))) return out;
  const auto tree = common::open_tree_folder(unback_path, "");
  const std::string attribution =
      TRY(common::has_column(db, kAttachmentTable, kAttributionColumn)) ? "a." + std::string(kAttributionColumn) : "x''";
  const std::string sticker =
      TRY(common::has_column(db, kAttachmentTable, kStickerColumn)) ? "a." + std::string(kStickerColumn) : "0";
  // A size that is no whole number must not cost the attachment its row.
  const std::string size = TRY(common::has_column(db, kAttachmentTable, kSizeColumn))
                               ? "CAST(a." + std::string(kSizeColumn) + " AS INTEGER)"
                               : "0";
  const std::string head = std::string(kListHead) + attribution + std::string(kListMiddle) + sticker +
                           std::string(kListSizeMiddle) + size + std::string(kListMiddle2);
  TRY(for_each_id_chunk(db, message_ids, head, kListTail, [&](sqlite::Statement& row) {
    common::RowScan scan(row);
    const std::int64_t message_id = scan.integer();
    SMSAttachment a;
    a.ID = scan.integer();
    const std::string stored = scan.text();
    a.MimeType = scan.text();
    const Bytes attribution_blob = scan.bytes();
    const std::int64_t sticker_flag = scan.integer();
    a.Size = scan.integer();
    if (!scan.ok()) return;
    a.Filename = last_element(stored);
    // A path the rule refuses is judged by its name alone; a missing file keeps its kind too.
    std::string path = sms_attachment_path(stored);
    const common::TreeFile file{path.empty() || !tree ? nullptr : &*tree, path.empty() ? stored : path};
    a.Kind = attachment_kind(file, a.MimeType);
    if (sticker_flag != 0 && a.Kind != "image") a.Kind = "sticker";
    a.IsImage = a.Kind == "image";
    a.SourceApp = name_from_plist_blob(attribution_blob);
    out[message_id].push_back(std::move(a));
  }));
  return out;
}

Result<std::string> read_sms_attachment_url(const std::string& unback_path, std::int64_t attachment_id) {
  auto db = TRY(common::open_tree_sqlite(unback_path, common::tree::kSmsDb));
  auto row = stored_attachment(db, attachment_id);
  if (!row) return fail(common::unreadable_data(common::tree::kSmsDb, std::move(row).error()));
  if (!*row) return std::string();
  const auto& [stored, declared] = **row;
  const std::string path = sms_attachment_path(stored);
  if (path.empty()) return std::string();
  const auto tree = common::open_tree_folder(unback_path, "");
  if (!tree) return std::string();
  return attachment_data_url(common::TreeFile{&*tree, path}, declared);
}

}  // namespace tobrin::unback::messages
