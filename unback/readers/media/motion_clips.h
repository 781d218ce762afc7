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

#include "base/result.h"
#include "core/api_result.h"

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

// The clip's file name (no folder) beside `filename` in root/directory: the
// stem with ".MOV", ".mov", then ".mp4", the asset itself passed over; ""
// when none exists or the path leaves the root.
std::string live_photo_clip_path(std::string_view root, std::string_view directory, std::string_view filename);

// The same two answers for many assets below one media root: each folder
// is listed once and the root's real path resolved once. One listing, one
// thread; it sees the folders as they were when first listed.
class ClipFinder {
 public:
  explicit ClipFinder(std::string root) : root_(std::move(root)) {}
  std::string clip_path(std::string_view directory, std::string_view filename);
  bool is_playable(std::string_view directory, std::string_view clip_name);

 private:
  // Names of the folder's entries that are files (links followed).
  const std::unordered_set<std::string>& files_in(const std::string& folder);
  std::string root_;
  std::optional<std::string> real_root_;
  bool real_root_failed_ = false;
  std::unordered_map<std::string, std::unordered_set<std::string>> folders_;
};

// "avc1", "avc3", "hvc1" or "hev1" (first found in that order in the first
// 8 MiB of the top-level "moov" payload), or "".
std::string probe_video_codec(const std::string& path);

// The clip root/directory/clip_name (confined to the root, links included)
// has a playable codec; an empty name: false.
bool is_playable_video(std::string_view root, std::string_view directory, std::string_view clip_name);

// "video/quicktime" for a brand beginning with "qt", else "video/mp4".
std::string_view motion_video_mime_type(std::string_view brand);

// The clip at `relative` ("/" separated, cleaned lexically; ".", a path
// beginning with "..", or an absolute one refused) as a data URL; "" for a
// refused path, a missing, empty or larger than 32 MiB file, or one whose
// real path (links followed) leaves the root.
std::string motion_video_data_url(std::string_view root, std::string_view relative);

// Binding 150: the clip of a photo-library asset, "" unless playable.
core::ApiResult ReadUnbackPhotoLiveMotion(const std::string& unback_path, const std::string& directory,
                                          const std::string& filename);

// What the WeChat clip needs of the WeChat reader.
struct WeChatClipLookup {
  // The account folder, or the resolver's error.
  std::function<Result<std::string>(const std::string& unback_path, const std::string& account_id)> account_dir;
  // The clip path relative to the account folder, "" without one.
  std::function<std::string(const std::string& account_dir, const std::string& user_name, std::int64_t local_id)>
      motion_path;
};
// Binding 168: an unresolvable account is its error; otherwise Status 0.
core::ApiResult ReadUnbackWeChatLiveMotion(const std::string& unback_path, const std::string& account_id,
                                           const std::string& user_name, std::int64_t local_id,
                                           const WeChatClipLookup& lookup);

// The WhatsApp media folder of a tree ("Message" in its container), if any.
using WhatsAppMediaFolder = std::function<std::optional<std::string>(const std::string& unback_path)>;
// Binding 176: always Status 0.
core::ApiResult ReadUnbackWhatsAppLiveMotion(const std::string& unback_path, const std::string& motion_path,
                                             const WhatsAppMediaFolder& media_folder);

}  // namespace tobrin::unback::media
