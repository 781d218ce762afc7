// Voice messages: SILK files decoded to 24000 Hz mono 16-bit PCM by the
// SILK decoder (run by node as a child process, killed at its deadline),
// wrapped as WAV, cached by content in a folder the caller names (none:
// nothing cached), handed out as
// data URLs or copied into an export. Voice files of a playable type pass
// through unchanged.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/confined_dir.h"
#include "base/result.h"

namespace tobrin::unback::export_ {
class MediaExporter;
}

namespace tobrin::unback::wechat {

inline constexpr std::string_view kSilkHeader = "#!SILK_V3";
inline constexpr int kVoiceSampleRate = 24000;
inline constexpr std::string_view kVoiceCacheFolder = "wechat-voice";
inline constexpr std::size_t kMaxVoiceFile = 16u << 20;
inline constexpr std::size_t kMaxVoicePcm = 256u << 20;

// The header at 0, or at 1 after a first byte 0x02.
bool is_silk(ByteView bytes);
// The 44-byte header and the PCM; fails for empty or odd PCM, a rate of 0
// or below, or PCM too long for the 32-bit lengths.
Result<Bytes> wav_header(ByteView pcm, int sample_rate);

// How the decoder runs: its argument vector and limits.
struct SilkDecoderCommand {
  std::vector<std::string> argv;
  std::chrono::milliseconds deadline{std::chrono::seconds(30)};
};
// node with the decoder script of this build.
SilkDecoderCommand default_silk_decoder();
// Replaces the decoder (tests); an empty argv restores the default.
void set_silk_decoder_ForTesting(SilkDecoderCommand command);

Result<Bytes> decode_silk_to_wav(ByteView voice);

// <data folder>/<cache folder>, "" unless the data folder is absolute and
// the joined path is exactly that one subfolder of it.
std::string voice_cache_dir(std::string_view data_dir);
// The voice's file in the cache folder; "" without one.
std::string voice_cache_path(ByteView voice, std::string_view cache_dir);
// Removes the cache folder; a failure is logged.
void clear_voice_cache(std::string_view cache_dir);

// Through the content cache in `cache_dir` ("": decoded every time): a
// whole cached WAV is read back, a broken one replaced.
Result<Bytes> convert_voice_file(ByteView voice, std::string_view cache_dir);

struct LoadedVoice {
  Bytes bytes;
  std::string mime_type;
  std::string file_name;
};
using VoiceConverter = std::function<Result<Bytes>(ByteView)>;
// The voice file `relative` below `folder`, reached beneath it.
Result<LoadedVoice> load_voice_as_wav(const ConfinedDir& folder, std::string_view relative,
                                      const VoiceConverter& convert);
std::string voice_data_url(const ConfinedDir& folder, std::string_view relative, std::string_view cache_dir);
// Into "media" of the export: the WAV, else the voice file as it is.
Result<std::string> export_voice_media(export_::MediaExporter* exporter, const ConfinedDir& folder,
                                       std::string_view relative, std::string_view cache_dir);

// The message's voice as a data URL ("" for none); the account's error when
// resolve_wechat_account_dir fails.
Result<std::string> wechat_audio_data_url(std::string_view unback_path, std::string_view account_id,
                                          std::string_view username, std::int64_t local_id,
                                          std::string_view cache_dir);

}  // namespace tobrin::unback::wechat
