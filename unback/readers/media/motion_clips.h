// The motion clip beside a live photo: where it lies, whether the viewer's
// video element can play it (the codec tag in the clip's "moov" box), and
// the clip as a data URL. Also the clips of the WeChat and WhatsApp
// readers, reached through the lookups they lend. Only reads; every
// failure gives the empty text. No state; safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/confined_dir.h"
#include "base/result.h"

namespace tobrin::unback::media {

// The codec tags the viewer plays (H.264); every other tag, "" included, is not.
inline constexpr std::array<std::string_view, 2> kPlayableVideoCodecs = {"avc1", "avc3"};
bool is_playable_codec(std::string_view codec);

// Only the first this many bytes of the "moov" payload are searched.
inline constexpr std::uint64_t kProbeReadLimit = 8ull << 20;
// Larger clips (and empty ones) are not sent to the viewer.
inline constexpr std::uint64_t kMaxClipBytes = 32ull << 20;

// The text from the last "." after the last "/" or "\", dot included; "".
std::string_view file_extension(std::string_view name);

// Below, files are reached beneath a folder `root` (the media folder, an
// account's folder) opened beneath the tree: no link leads a look-up or a
// read out of it.

// The clip's file name (no folder) beside `filename` in root/directory: the
// stem with ".MOV", ".mov", then ".mp4", the asset itself passed over; ""
// when none exists or the path leaves the root.
std::string live_photo_clip_path(const ConfinedDir& root, std::string_view directory, std::string_view filename);

// The same two answers for many assets below one media root: each folder
// is listed once. One listing, one thread; it sees the folders as they were
// when first listed. The root must outlive the finder.
class ClipFinder {
 public:
  explicit ClipFinder(const ConfinedDir& root) : root_(root) {}
  std::string clip_path(std::string_view directory, std::string_view filename);
  bool is_playable(std::string_view directory, std::string_view clip_name);

 private:
  // Names of the folder's entries that are files (links inside followed).
  const std::unordered_set<std::string>& files_in(const std::string& folder);
  const ConfinedDir& root_;
  std::unordered_map<std::string, std::unordered_set<std::string>> folders_;
};

// "avc1", "avc3", "hvc1" or "hev1" (first found in that order in the first
// 8 MiB of the top-level "moov" payload of the file `relative` below
// `root`), or "".
std::string probe_video_codec(const ConfinedDir& root, const std::string& relative);

// The clip root/directory/clip_name has a playable codec; an empty name: false.
bool is_playable_video(const ConfinedDir& root, std::string_view directory, std::string_view clip_name);

// "video/quicktime" for a brand beginning with "qt", else "video/mp4".
std::string_view motion_video_mime_type(std::string_view brand);

// The clip at `relative` ("/" separated, cleaned lexically; ".", a path
// beginning with "..", or an absolute one refused) as a data URL; "" for a
// refused path, a missing, empty or larger than 32 MiB file, or one reached
// through a link that leaves the root.
std::string motion_video_data_url(const ConfinedDir& root, std::string_view relative);

// The clip of a photo-library asset as a data URL, "" unless playable.
std::string read_photo_live_motion_url(const std::string& unback_path, const std::string& directory,
                                       const std::string& filename);

// What the WeChat clip needs of the WeChat reader.
struct WeChatClipLookup {
  // The account folder, or the resolver's error.
  std::function<Result<std::string>(const std::string& unback_path, const std::string& account_id)> account_dir;
  // The same folder reached beneath the tree; nullopt when it is missing or outside.
  std::function<std::optional<ConfinedDir>(const std::string& unback_path, const std::string& account_id)>
      account_folder;
  // The clip path relative to the account folder, "" without one.
  std::function<std::string(const std::string& account_dir, const std::string& user_name, std::int64_t local_id)>
      motion_path;
};
// The clip as a data URL, "" unless playable; an unresolvable account is
// the resolver's error.
Result<std::string> read_wechat_live_motion_url(const std::string& unback_path, const std::string& account_id,
                                                const std::string& user_name, std::int64_t local_id,
                                                const WeChatClipLookup& lookup);

// The WhatsApp media folder of a tree ("Message" in its container) reached
// beneath the tree, if any.
using WhatsAppMediaFolder = std::function<std::optional<ConfinedDir>(const std::string& unback_path)>;
// The clip as a data URL, "" unless playable. Never fails.
std::string read_whatsapp_live_motion_url(const std::string& unback_path, const std::string& motion_path,
                                          const WhatsAppMediaFolder& media_folder);

}  // namespace tobrin::unback::media
