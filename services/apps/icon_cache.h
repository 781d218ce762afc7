// The icon store under the data folder: image files named after a digest of
// their content in "<data>/appicon/files" (shared by every device), and one
// index per device in "<data>/appicon/devices/<udid>.json" saying which file
// belongs to which app at which app version. Files are written through a
// temporary file and a rename; nothing here is ever reported to the user: a
// failure only leaves an icon out. Icon URLs are kIconPathPrefix + the file
// name; icon_http_answer serves them as the asset server's middleware.
//
// Thread-safe: one lock guards the index cache; no device I/O here.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "device/services/app_record.h"

namespace tobrin::services::apps {

// First 8 bytes of the SHA-1 of the bytes, in hex, then ".png".
std::string icon_file_name(ByteView image);
std::string icon_cache_dir();  // "" without a data folder
// The file of a stored icon on disk.
std::string icon_file_path(const std::string& file_name);
// What the page loads: kIconPathPrefix + the file name.
inline constexpr std::string_view kIconRoutePrefix = "/appicon/";
inline constexpr std::string_view kIconPathPrefix = "/appicon/files/";
std::string icon_url(const std::string& file_name);

// The icon middleware: nullopt for paths outside kIconRoutePrefix (the asset
// server goes on); a plain-text 404 for anything but a stored ".png" file
// with a safe name; otherwise the file. Reads only, takes no lock.
struct IconAnswer {
  int status;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};
std::optional<IconAnswer> icon_http_answer(std::string_view path);
// The file name, or "" when storing failed.
std::string write_icon_file(ByteView image);

// "short/bundle" version text of an app.
std::string version_text(const device::services::AppRecord& app);
void remember_app_versions(const std::string& udid, const std::vector<device::services::AppRecord>& apps);
std::string remembered_app_version(const std::string& udid, const std::string& lower_bundle_id);

struct CachedIcons {
  std::map<std::string, std::string> fresh;  // id -> URL (the app's current version)
  std::map<std::string, std::string> stale;  // id -> URL (another version, or force): also in missing
  std::vector<std::string> missing;          // to be found again: no icon file recorded, outdated, or force
};
// An entry whose file has gone from disk is dropped (and the index saved).
CachedIcons cached_icons_for_apps(const std::string& udid, const std::vector<std::string>& ids, bool force);
// Of `ids`, those the device should be asked for: force, no entry, an entry
// with a file, or an entry for another version than the remembered one. An
// entry recording "no icon" at the current version keeps the device from
// being asked again.
std::vector<std::string> icons_to_ask_device(const std::string& udid, const std::vector<std::string>& ids, bool force);
// Stores fetched images in the device's index; returns id -> URL of the
// stored ones. Empty images are skipped: a recorded icon is never replaced
// by nothing. `changed`, when given, gets those whose image differs from the
// one recorded before (or whose recorded file has gone).
std::map<std::string, std::string> store_icons(const std::string& udid, const std::map<std::string, Bytes>& images,
                                               std::map<std::string, std::string>* changed = nullptr);
// Records the apps the device has no icon for at their remembered version;
// an entry that names an icon file stays as it is.
void touch_icon_index(const std::string& udid, const std::vector<std::string>& ids);

// Icons that other devices' indexes hold for the apps (the first device with
// a usable file wins); the given device's own index is never used. An empty
// udid counts every device as another one. The other indexes are read once
// per icon folder.
std::map<std::string, std::string> icons_from_other_devices(const std::string& udid, const std::vector<std::string>& ids);

// Of the apps (in list order), the bundle ids whose icon should be fetched:
// no entry, an entry for another version, or a recorded file that is missing
// or empty. An entry recording "no icon" at the app's version is not wanted.
std::vector<std::string> icons_wanted_for_apps(const std::string& udid,
                                               const std::vector<device::services::AppRecord>& apps);

// A device id or file name usable as one path element.
bool is_safe_icon_name(std::string_view s);

// Stores the image of a "data:<type>;base64,<data>" URL; its icon URL, or "".
std::string store_base64_icon(std::string_view data_url);

void set_icon_clock_ForTesting(std::function<std::int64_t()> unix_seconds);
void reset_icon_cache_ForTesting();

}  // namespace tobrin::services::apps
