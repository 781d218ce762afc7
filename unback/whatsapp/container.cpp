#include "unback/whatsapp/container.h"

#include <sys/stat.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/file_util.h"
#include "base/paths.h"
#include "base/utf8.h"
#include "plist/plist.h"
#include "unback/common/backup_db.h"
#include "unback/common/media_sniff.h"
#include "unback/common/row_scan.h"
#include "unback/common/tree_files.h"
#include "unback/whatsapp/whatsapp_words.h"

namespace tobrin::unback::whatsapp {
namespace {

constexpr std::string_view kAppsFolder = "Apps";

bool is_removed_mark(char32_t cp) {
  return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// Names of the folder's entries that are no folders, in lexical order.
std::vector<std::string> file_names(const ConfinedDir& folder) {
  std::vector<std::string> out;
  for (auto& e : folder.list().value_or(std::vector<ConfinedEntry>()))
    if (!S_ISDIR(e.st.st_mode)) out.push_back(std::move(e.name));
  return out;
}

std::optional<ConfinedDir> open_container_folder(std::string_view unback_path, const WhatsAppPath& path,
                                                 std::string_view folder) {
  auto dir = common::open_tree_folder(unback_path, path.relative + "/" + std::string(folder));
  if (!dir) return std::nullopt;
  return std::move(*dir);
}

std::optional<common::ImageWithExtension> as_image(std::optional<common::ImageFile> f) {
  if (!f) return std::nullopt;
  std::string ext(common::image_extension_for_type(f->type));
  return common::ImageWithExtension{std::move(f->bytes), std::move(ext)};
}

std::string first_text(sqlite::Database& db, std::string_view sql, std::string_view param) {
  auto st = db.prepare(sql);
  if (!st || !st->bind(1, param)) return {};
  auto row = st->step();
  if (!row || !*row) return {};
  return st->column_text(0);
}

Result<void> read_names(sqlite::Database& db, std::string_view sql, PushNames& out, bool replace) {
  auto st = TRY(db.prepare(sql));
  while (TRY(st.step())) {
    common::RowScan scan(st);
    std::string jid = scan.text(), name = scan.text();
    if (!scan.ok() || jid.empty() || name.empty()) continue;
    if (replace) {
      out.insert_or_assign(std::move(jid), std::move(name));
    } else {
      out.emplace(std::move(jid), std::move(name));
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> whatsapp_container_dirs(std::string_view unback_path) {
  std::vector<std::string> out;
  for (auto name : words::kContainers) out.push_back(join_path(join_path(unback_path, kAppsFolder), name));
  return out;
}

std::optional<WhatsAppFile> find_in_whatsapp_containers(std::string_view unback_path, std::string_view rel) {
  for (auto name : words::kContainers) {
    std::string container_rel = join_path(kAppsFolder, name);
    const std::string tree_rel = join_path(container_rel, rel);
    if (!common::is_tree_file(unback_path, tree_rel)) continue;
    if (auto path = common::tree_file_path(unback_path, tree_rel))
      return WhatsAppFile{std::move(*path), join_path(unback_path, container_rel), std::move(container_rel)};
  }
  return std::nullopt;
}

std::optional<WhatsAppPath> resolve_whatsapp_path(std::string_view unback_path) {
  auto found = find_in_whatsapp_containers(unback_path, words::kChatDb);
  if (!found) return std::nullopt;
  return WhatsAppPath{std::move(found->path), std::move(found->container), std::move(found->relative)};
}

std::string chat_db_rel(const WhatsAppPath& path) { return join_path(path.relative, words::kChatDb); }

std::string profile_folder(std::string_view container) { return join_path(container, words::kProfileFolder); }
std::string message_folder(std::string_view container) { return join_path(container, words::kMessageFolder); }

std::optional<ConfinedDir> open_message_folder(std::string_view unback_path, const WhatsAppPath& path) {
  return open_container_folder(unback_path, path, words::kMessageFolder);
}
std::optional<ConfinedDir> open_profile_folder(std::string_view unback_path, const WhatsAppPath& path) {
  return open_container_folder(unback_path, path, words::kProfileFolder);
}

std::string jid_user_part(std::string_view jid) {
  const auto at = jid.find('@');
  return std::string(at != std::string_view::npos && at > 0 ? jid.substr(0, at) : jid);
}

std::string clean_whatsapp_text(std::string_view text) {
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = next_code_point(text, i);
    if (is_removed_mark(cp)) continue;
    if (cp == 0xA0 || is_unicode_space(cp)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    append_utf8(out, cp);
  }
  return out;
}

std::string trim_whatsapp_text(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(text, i, cp);
    if (n == 0 || !(cp == 0x200E || cp == 0x200F || u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR)) break;
    i += n;
  }
  return std::string(text.substr(i));
}

std::string group_subject_from_json(std::string_view text) {
  const auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return {};
  auto it = j.find("subject");
  if (it == j.end() || !it->is_string()) return {};
  return std::string(trim_unicode_space(it->get<std::string>()));
}

std::string bytes_data_url(ByteView bytes) {
  if (bytes.empty()) return {};
  const auto type = common::sniff_media_type(bytes);
  return common::is_image_media_type(type) ? common::data_url(type, bytes) : std::string();
}

std::optional<common::ImageWithExtension> decode_data_url(std::string_view url) {
  constexpr std::string_view kSeparator = ";base64,";
  const auto sep = url.find(kSeparator);
  if (sep == std::string_view::npos || !url.starts_with("data:")) return std::nullopt;
  auto bytes = base64_decode(url.substr(sep + kSeparator.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string ext(common::image_extension(*bytes));
  return common::ImageWithExtension{std::move(*bytes), std::move(ext)};
}

std::optional<common::ImageWithExtension> read_media_file_with_ext(const ConfinedDir& folder, std::string_view relative) {
  return as_image(common::read_image_file(folder, relative));
}

ProfilePictures::ProfilePictures(const ConfinedDir& folder) : folder_(folder), names_(file_names(folder)) {}

std::optional<ProfilePictures::Found> ProfilePictures::find(std::string_view jid) const {
  const std::string user = jid_user_part(jid);
  if (user.empty()) return std::nullopt;
  // The user part is matched literally: "*" or "[" in a JID selects nothing else.
  const std::string prefix = user + "-";
  const auto try_name = [&](const std::string& name) -> std::optional<Found> {
    auto image = read_media_file_with_ext(folder_, name);
    if (!image) return std::nullopt;
    return Found{name, std::move(*image)};
  };
  for (auto it = std::lower_bound(names_.begin(), names_.end(), prefix); it != names_.end() && it->starts_with(prefix); ++it)
    if (it->size() > user.size() + 5 && it->ends_with(".jpg"))
      if (auto found = try_name(*it)) return found;
  for (const std::string& name : {user + std::string(words::kPictureSuffix), user + ".jpg", user + ".thumb"})
    if (std::binary_search(names_.begin(), names_.end(), name))
      if (auto found = try_name(name)) return found;
  return std::nullopt;
}

std::string ProfilePictures::data_url(std::string_view jid) const {
  auto found = find(jid);
  return found ? bytes_data_url(found->image.bytes) : std::string();
}

std::string find_whatsapp_profile_picture(const ConfinedDir& folder, std::string_view jid) {
  auto found = ProfilePictures(folder).find(jid);
  return found ? std::move(found->name) : std::string();
}

std::optional<common::ImageWithExtension> whatsapp_avatar_bytes(const ConfinedDir& folder, std::string_view jid) {
  auto found = ProfilePictures(folder).find(jid);
  if (!found) return std::nullopt;
  return std::move(found->image);
}

std::string whatsapp_avatar_data_url(const ConfinedDir& folder, std::string_view jid) {
  return ProfilePictures(folder).data_url(jid);
}

std::vector<std::string> read_whatsapp_own_identity(std::string_view container) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  auto add = [&](std::string_view text) {
    auto t = std::string(trim_unicode_space(text));
    if (!t.empty() && seen.insert(t).second) out.push_back(std::move(t));
  };
  if (auto file = read_file(join_path(container, words::kPreferences))) {
    if (auto prefs = plist::decode(as_bytes(*file))) {
      if (const auto* dict = prefs->root.get_if<plist::Dictionary>()) {
        for (auto key : {words::kOwnJid, words::kLastOwnJid}) {
          const plist::Value* v = dict->find(key);
          if (const auto* s = v ? v->get_if<plist::String>() : nullptr) add(s->value);
        }
      }
    }
  }
  auto db = common::open_tree_sqlite(container, words::kIdentityDb);
  if (!db) return out;
  std::vector<std::string> users;
  for (const auto& id : out)
    if (id.ends_with(words::kIdentitySuffix)) users.push_back(jid_user_part(id));
  for (const auto& user : users) add(first_text(*db, words::kIdentityQuery, user));
  return out;
}

std::string read_whatsapp_stored_photo(std::string_view container, const std::vector<std::string>& identity) {
  if (identity.empty()) return {};
  if (!common::is_tree_file(container, words::kPhotoDb)) return {};
  auto db = common::open_tree_sqlite(container, words::kPhotoDb);
  if (!db) return {};
  for (const auto& id : identity) {
    auto st = db->prepare(words::kPhotoQuery);
    if (!st || !st->bind(1, id)) continue;
    auto row = st->step();
    if (!row || !*row) continue;
    if (auto url = bytes_data_url(st->column_blob(0)); !url.empty()) return url;
  }
  return {};
}

std::string whatsapp_own_avatar(std::string_view container, const ConfinedDir* pictures) {
  if (pictures) {
    for (auto name : words::kOwnerPictures) {
      auto image = common::read_image_file(*pictures, name);
      if (image) return common::data_url(image->type, image->bytes);
    }
  }
  const auto identity = read_whatsapp_own_identity(container);
  if (pictures)
    for (const auto& id : identity)
      if (auto url = whatsapp_avatar_data_url(*pictures, id); !url.empty()) return url;
  return read_whatsapp_stored_photo(container, identity);
}

Result<PushNames> load_whatsapp_push_names(sqlite::Database& chat_db) {
  PushNames out;
  TRY(read_names(chat_db, words::kPushNameQuery, out, true));
  TRY(read_names(chat_db, words::kMemberNameQuery, out, false));
  return out;
}

std::string whatsapp_account_avatar(std::string_view unback_path) {
  auto path = resolve_whatsapp_path(unback_path);
  if (!path) return std::string();
  const auto pictures = open_profile_folder(unback_path, *path);
  return whatsapp_own_avatar(path->container, pictures ? &*pictures : nullptr);
}

}  // namespace tobrin::unback::whatsapp
