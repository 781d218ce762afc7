// The voice-memo recordings of an extracted backup and one recording at a
// time as an audio data URL. Only reads; each call opens its own database
// connection and file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"
#include "base/result.h"

namespace tobrin::unback::media {

struct VoiceMemo {
  std::int64_t ID = 0;
  std::string Title;  // a blank stored title: the file's name without its extension
  std::string Folder;
  double Duration = 0;
  std::int64_t Date = 0;  // Unix seconds; 0 for a stored date of 0 or below
  std::string Path;       // as stored; only its last element names the file
  static constexpr auto json_fields() {
    return std::tuple{json_field("ID", &VoiceMemo::ID),   json_field("Title", &VoiceMemo::Title),
                      json_field("Folder", &VoiceMemo::Folder), json_field("Duration", &VoiceMemo::Duration),
                      json_field("Date", &VoiceMemo::Date), json_field("Path", &VoiceMemo::Path)};
  }
};

Result<VoiceMemo> voice_memo_from_json(const nlohmann::json& record);

// Recordings above this size are not sent to the viewer.
inline constexpr std::uint64_t kMaxMemoAudioBytes = 256ull << 20;

// The recordings in query order; [] without the database, or for one whose
// tables or columns are not the recordings' own.
Result<std::vector<VoiceMemo>> read_voice_memos(const std::string& unback_path);

// The recording a stored Path names: its last element ("/" or "\"
// separated), a name directly in the recordings folder; "" for a blank path
// or a last element that is empty, "." or "..".
std::string voice_memo_source(const std::string& path);

// The recording as an audio data URL; "" for a blank path, an unreadable
// file, a file over 256 MiB or one whose link leads out of the recordings
// folder. Never fails.
std::string read_voice_memo_audio_url(const std::string& unback_path, const std::string& path);

}  // namespace tobrin::unback::media
