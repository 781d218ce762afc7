// The messages of one WeChat chat, a page at a time or whole, with their
// senders, display texts and media paths; the texts of undecodable
// messages from the auxiliary index. Only reads the tree.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/confined_dir.h"
#include "base/result.h"
#include "unback/wechat/records.h"

namespace tobrin::unback::wechat {

// What the message reader needs of the live-photo clips' reader: the video
// codec tag of a clip below a folder ("" when unreadable) and the tags the
// viewer can play.
class VideoCodecProbe {
 public:
  virtual ~VideoCodecProbe() = default;
  virtual std::string probe_video_codec(const ConfinedDir& folder, const std::string& relative) = 0;
  virtual bool is_playable(std::string_view codec) = 0;
};
// Set once at start-up; until then every clip counts as not playable.
void set_video_codec_probe(std::shared_ptr<VideoCodecProbe> probe);

inline constexpr int kDefaultPageSize = 200;
inline constexpr int kMaxPageSize = 100000;

// limit 0 -> 200, above 100000 -> 100000, below 0 -> the whole chat (the
// offset then has no effect); offset below 0 -> 0. The page comes oldest
// first. An empty user name or a chat without a table: empty, no error.
// Clips are probed and pictures read through `files`, the account folder
// reached beneath the tree (null: neither).
Result<std::vector<WeChatMessage>> read_wechat_messages(std::string_view account_dir, const ConfinedDir* files,
                                                        std::string_view user_name, int limit, int offset,
                                                        bool with_media_data);

// Media paths relative to the account folder ("/" separators); "" when the
// local ID is 0 or below or the file is missing.
std::string wechat_image_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id);
struct VideoPaths {
  std::string video, poster;
};
VideoPaths wechat_video_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id);
std::string wechat_voice_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id);
std::string wechat_motion_path(std::string_view account_dir, std::string_view user_name, std::int64_t local_id);

// The MIME type of a voice file that plays as it is, by its extension; ""
// for one that must be converted (or is unknown).
std::string_view audio_format_by_name(std::string_view file_name);

std::string lookup_aux_message_text(std::string_view account_dir, std::string_view user_name, std::int64_t local_id);
std::vector<std::string> aux_lookup_keys(std::string_view account_dir, std::string_view user_name);

}  // namespace tobrin::unback::wechat
