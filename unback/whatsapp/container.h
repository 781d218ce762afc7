// Where WhatsApp keeps its data in an extracted backup tree, the text
// cleaning of its stored names and messages, images as data URLs and back,
// profile pictures, the owner's identifiers and avatar, and the names the
// chat database keeps for JIDs. Everything only reads and degrades to an
// empty result; nothing here reports an error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "sqlite/sqlite.h"
#include "unback/common/media_sniff.h"

namespace tobrin::unback::whatsapp {

std::vector<std::string> whatsapp_container_dirs(std::string_view unback_path);

struct WhatsAppPath {
  std::string chat_db;    // the container's chat database, its links resolved
  std::string container;  // the container folder
  std::string relative;   // the container below the tree, "/"-separated
};
struct WhatsAppFile {
  std::string path;       // its links resolved
  std::string container;  // the container folder that holds it
  std::string relative;   // the container below the tree, "/"-separated
};
// The first container holding `rel` as a file reached beneath the tree (a
// link on the way that leaves the tree makes it missing).
std::optional<WhatsAppFile> find_in_whatsapp_containers(std::string_view unback_path, std::string_view rel);
// The first container holding the chat database so.
std::optional<WhatsAppPath> resolve_whatsapp_path(std::string_view unback_path);
// The chat database's path below the tree, for errors.
std::string chat_db_rel(const WhatsAppPath& path);
std::string profile_folder(std::string_view container);
std::string message_folder(std::string_view container);
// The folders of the files the chat database names (the messages' media,
// the profile pictures), reached beneath the tree; nullopt when missing or
// outside. What is read below them stays below them.
std::optional<ConfinedDir> open_message_folder(std::string_view unback_path, const WhatsAppPath& path);
std::optional<ConfinedDir> open_profile_folder(std::string_view unback_path, const WhatsAppPath& path);

// The text before the first "@" when it stands at 1 or later; else the JID.
std::string jid_user_part(std::string_view jid);
// U+00A0 as a space, direction marks and controls removed, white space runs
// collapsed to one space and trimmed.
std::string clean_whatsapp_text(std::string_view text);
// Trailing NULs and leading format characters removed.
std::string trim_whatsapp_text(std::string_view text);
// The trimmed "subject" of a group-subject JSON object, or "".
std::string group_subject_from_json(std::string_view text);

// "data:<sniffed image type>;base64,..." or "" for bytes that are no image.
std::string bytes_data_url(ByteView bytes);
// The bytes of a "data:...;base64," URL and their image extension.
std::optional<common::ImageWithExtension> decode_data_url(std::string_view url);
std::optional<common::ImageWithExtension> read_media_file_with_ext(const ConfinedDir& folder, std::string_view relative);

// The profile pictures' folder, listed once for the look-ups of a whole list.
// find(): the first readable image of the user part's four name forms (each
// form's matches in name order; the user part taken literally), with its name.
class ProfilePictures {
 public:
  explicit ProfilePictures(const ConfinedDir& folder);
  struct Found {
    std::string name;
    common::ImageWithExtension image;
  };
  std::optional<Found> find(std::string_view jid) const;
  std::string data_url(std::string_view jid) const;

 private:
  const ConfinedDir& folder_;
  std::vector<std::string> names_;  // the files, in name order
};

// One look-up each (the folder listed for it).
std::string find_whatsapp_profile_picture(const ConfinedDir& pictures, std::string_view jid);
std::optional<common::ImageWithExtension> whatsapp_avatar_bytes(const ConfinedDir& pictures, std::string_view jid);
std::string whatsapp_avatar_data_url(const ConfinedDir& pictures, std::string_view jid);

std::vector<std::string> read_whatsapp_own_identity(std::string_view container);
std::string read_whatsapp_stored_photo(std::string_view container, const std::vector<std::string>& identity);
// The owner's picture in `pictures` (none without), else the stored photo.
std::string whatsapp_own_avatar(std::string_view container, const ConfinedDir* pictures);

using PushNames = std::map<std::string, std::string, std::less<>>;
Result<PushNames> load_whatsapp_push_names(sqlite::Database& chat_db);

// The owner's avatar of the tree as a data URL, "" for none.
std::string whatsapp_account_avatar(std::string_view unback_path);

}  // namespace tobrin::unback::whatsapp
