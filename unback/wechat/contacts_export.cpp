#include <algorithm>
#include <set>

#include "base/strings.h"
#include "base/utf8.h"
#include "i18n/catalogue.h"
#include "unback/export/chat_pieces.h"
#include "unback/export/delimited.h"
#include "unback/export/destination.h"
#include "unback/export/media_exporter.h"
#include "unback/export/naming.h"
#include "unback/export/structured.h"
#include "unback/wechat/contacts.h"
#include "unback/wechat/exports.h"
#include "unback/wechat/media_locator.h"
#include "unback/wechat/paths.h"
#include "unback/xlsx/xlsx.h"

namespace tobrin::unback::wechat {
namespace {

namespace ex = export_;

constexpr std::string_view kFormats[] = {"excel", "csv", "txt", "json", "sql"};
constexpr std::string_view kDataType = "wechat-contacts";
constexpr std::string_view kFilePrefix = "wechat_contacts";
constexpr std::int64_t kAvatarColumn = 2;
const std::vector<std::string> kTableKeys = {"export_name",  "export_wechat_id",    "export_wechat_uid",
                                             "export_phone", "export_wechat_added", "export_avatar"};
const std::string kSheetKeys[] = {"export_name",       "export_avatar", "export_wechat_avatar_image",
                                  "export_wechat_id",  "export_wechat_uid", "export_phone",
                                  "export_wechat_added"};

// The avatar saved into "avatars", with its bytes; "" and none when the
// contact has no readable avatar.
struct SavedAvatar {
  std::string path;
  common::ImageWithExtension image;
};
Result<SavedAvatar> save_avatar(ex::MediaExporter& media, WeChatMediaLocator& locator, const WeChatContact& c) {
  SavedAvatar out{{}, locator.avatar_bytes_for_user(c.Username)};
  if (out.image.bytes.empty()) return out;
  out.path = TRY(media.save(ex::kAvatarsFolder, ex::sanitize_export_file_name(c.Username) + out.image.ext,
                            out.image.bytes));
  return out;
}

}  // namespace

Result<export_::Written> write_wechat_contacts_xlsx(export_::Destination& to, const std::string& account_dir, const std::string& account_id,
                                           const std::vector<WeChatContact>& contacts) {
  auto path = ex::ask_save_path(to, ex::default_export_name(kFilePrefix, ".xlsx"),
                                i18n::localize("export_wechat_contacts_title"), i18n::localize("export_xlsx_filter"),
                                "*.xlsx");
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  ex::MediaExporter media(*path);
  WeChatMediaLocator locator(account_dir, account_id);
  xlsx::XlsxSheet sheet;
  sheet.name = "WeChat Contacts";
  sheet.header = ex::localize_headers(kSheetKeys);
  sheet.rows.reserve(contacts.size());
  for (std::size_t i = 0; i < contacts.size(); ++i) {
    const auto& c = contacts[i];
    auto avatar = save_avatar(media, locator, c);
    if (!avatar) return fail(avatar.error());
    sheet.rows.push_back({c.DisplayName, avatar->path, "", c.Alias, c.Username, c.Phone,
                          ex::format_unix_date_time(c.AddTime)});
    ex::add_sheet_picture(sheet, static_cast<std::int64_t>(i) + 2, kAvatarColumn, avatar->image.bytes, avatar->image.ext);
  }
  auto written = xlsx::write_xlsx(*path, std::span<const xlsx::XlsxSheet>(&sheet, 1));
  if (!written) return fail(written.error());
  return export_::Written{*path};
}

Result<export_::Written> export_wechat_contacts(export_::Destination& to, const std::string& unback_path, const std::string& account_id,
                                           const std::string& format, const std::vector<std::string>& user_names) {
  const std::string f = ascii_lower(trim_unicode_space(format));
  if (std::find(std::begin(kFormats), std::end(kFormats), f) == std::end(kFormats))
    return fail(export_::catalogue_refusal("export_format_unsupported"));
  auto dir = resolve_wechat_account_dir(unback_path, account_id);
  if (!dir) return fail(dir.error());
  auto read = read_wechat_contacts_with_avatars(*dir, account_id);
  if (read.error) return fail(*read.error);
  std::vector<WeChatContact> contacts = filter_wechat_friends(read.contacts.list);
  if (!user_names.empty()) {
    const std::set<std::string, std::less<>> wanted(user_names.begin(), user_names.end());
    std::erase_if(contacts, [&](const WeChatContact& c) { return !wanted.contains(c.Username); });
  }
  if (contacts.empty()) return fail(Error("wechat contacts: no data to export"));
  if (f == "excel") return write_wechat_contacts_xlsx(to, *dir, account_id, contacts);

  auto path = ex::ask_export_path(to, ex::default_export_name(kFilePrefix, "." + f), f);
  if (!path) return fail(path.error());
  if (path->empty()) return export_::Written{};
  WeChatMediaLocator locator(*dir, account_id);
  ex::MediaExporter media(*path);
  ex::ExportTable table{kTableKeys, ex::localize_headers(kTableKeys), {}};
  table.rows.reserve(contacts.size());
  for (const auto& c : contacts) {
    auto avatar = save_avatar(media, locator, c);
    if (!avatar) return fail(avatar.error());
    table.rows.push_back(
        {c.DisplayName, c.Alias, c.Username, c.Phone, ex::format_unix_date_time(c.AddTime), std::move(avatar->path)});
  }
  if (f == "json" || f == "sql") return ex::write_structured_export(*path, f, kDataType, table);
  return ex::write_delimited_export(*path, f, table.headers, table.rows);
}

}  // namespace tobrin::unback::wechat
