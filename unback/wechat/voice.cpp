#include "unback/wechat/voice.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "base/file_util.h"
#include "base/filter_process.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/media_sniff.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/tree_files.h"
#include "unback/export/media_exporter.h"
#include "unback/wechat/messages.h"
#include "unback/wechat/paths.h"

namespace tobrin::unback::wechat {
namespace {

constexpr std::string_view kWavType = "audio/wav";

std::mutex g_decoder_mu;
SilkDecoderCommand g_decoder;

SilkDecoderCommand decoder_command() {
  std::lock_guard lock(g_decoder_mu);
  return g_decoder.argv.empty() ? default_silk_decoder() : g_decoder;
}

void put_le(Bytes& b, std::size_t at, std::uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::string sha256_hex(ByteView data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, size));
}

bool is_whole_wav(const std::string& s) {
  return s.size() >= 44 && s.compare(0, 4, "RIFF") == 0 && s.compare(8, 4, "WAVE") == 0;
}

void write_cache_file_atomic(const std::string& path, ByteView bytes) {
  if (path.empty() || bytes.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return;
  if (auto written = write_file_atomic(path, bytes, AtomicWriteMode{0644, false}); !written)
    log::debug("voice cache not written", {{"error", written.error().text()}});
}

}  // namespace

bool is_silk(ByteView b) {
  const auto s = as_chars(b);
  if (s.size() >= kSilkHeader.size() && s.starts_with(kSilkHeader)) return true;
  return s.size() >= kSilkHeader.size() + 1 && b[0] == 0x02 && s.substr(1).starts_with(kSilkHeader);
}

Result<Bytes> wav_header(ByteView pcm, int sample_rate) {
  if (pcm.empty() || pcm.size() % 2 != 0) return fail("voice: pcm is empty or of odd length", ErrorKind::kMalformed);
  if (sample_rate <= 0 || pcm.size() > 4294967259ull) return fail("voice: pcm cannot be wrapped as wav", ErrorKind::kMalformed);
  Bytes out(44 + pcm.size());
  const auto n = static_cast<std::uint32_t>(pcm.size());
  std::memcpy(out.data(), "RIFF", 4);
  put_le(out, 4, n + 36, 4);
  std::memcpy(out.data() + 8, "WAVEfmt ", 8);
  put_le(out, 16, 16, 4);
  put_le(out, 20, 1, 2);
  put_le(out, 22, 1, 2);
  put_le(out, 24, static_cast<std::uint32_t>(sample_rate), 4);
  put_le(out, 28, static_cast<std::uint32_t>(sample_rate) * 2, 4);
  put_le(out, 32, 2, 2);
  put_le(out, 34, 16, 2);
  std::memcpy(out.data() + 36, "data", 4);
  put_le(out, 40, n, 4);
  std::memcpy(out.data() + 44, pcm.data(), pcm.size());
  return out;
}

SilkDecoderCommand default_silk_decoder() {
  return {{"/usr/bin/node", std::string(TOBRIN_SILK_DIR) + "/decode.mjs"}, std::chrono::seconds(30)};
}

void set_silk_decoder_ForTesting(SilkDecoderCommand command) {
  std::lock_guard lock(g_decoder_mu);
  g_decoder = std::move(command);
}

Result<Bytes> decode_silk_to_wav(ByteView voice) {
  if (!is_silk(voice)) return fail("voice: not a silk file", ErrorKind::kMalformed);
  if (voice.size() > kMaxVoiceFile) return fail("voice: silk file too large", ErrorKind::kMalformed);
  // The decoder reads only the app's form, with the byte 0x02 before the header.
  Bytes input;
  if (voice[0] != 0x02) input.push_back(0x02);
  input.insert(input.end(), voice.begin(), voice.end());
  const auto command = decoder_command();
  auto pcm = TRY_WRAP(run_filter(command.argv, input, FilterLimits{command.deadline, kMaxVoicePcm}), "voice: silk decoder");
  if (pcm.empty()) return fail("voice: silk decoder gave no pcm");
  return wav_header(pcm, kVoiceSampleRate);
}

std::string voice_cache_dir(std::string_view data_dir) {
  if (data_dir.empty() || !is_absolute_path(data_dir)) return {};
  const std::string base = clean_path(data_dir);
  const std::string dir = join_path(base, kVoiceCacheFolder);
  const auto slash = dir.rfind('/');
  if (dir.substr(slash + 1) != kVoiceCacheFolder || !iequals(clean_path(parent_path(dir)), base)) return {};
  return dir;
}

std::string voice_cache_path(ByteView voice, std::string_view cache_dir) {
  return cache_dir.empty() ? std::string() : join_path(cache_dir, sha256_hex(voice) + ".wav");
}

void clear_voice_cache(std::string_view cache_dir) {
  if (cache_dir.empty()) return;
  const std::string dir(cache_dir);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) log::warn("voice cache not cleared", {{"dir", dir}, {"error", ec.message()}});
}

Result<Bytes> convert_voice_file(ByteView voice, std::string_view cache_dir) {
  const auto path = voice_cache_path(voice, cache_dir);
  if (!path.empty()) {
    if (auto cached = read_file(path); cached && is_whole_wav(*cached)) return Bytes(cached->begin(), cached->end());
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  auto wav = TRY(decode_silk_to_wav(voice));
  write_cache_file_atomic(path, wav);
  return wav;
}

Result<LoadedVoice> load_voice_as_wav(const ConfinedDir& folder, std::string_view relative,
                                      const VoiceConverter& convert) {
  const auto path = common::relative_inside(relative);
  if (!path || path->empty()) return fail("voice: path leaves its folder", ErrorKind::kMalformed);
  const auto read = common::read_tree_file(folder, *path, kMaxVoiceFile);
  if (!read) {
    if (const auto st = folder.stat(*path); st && static_cast<std::uint64_t>(st->st_size) > kMaxVoiceFile)
      return fail("voice: file too large", ErrorKind::kMalformed);
    return fail("voice: " + folder.shown(*path).string() + " cannot be read", ErrorKind::kNotFound);
  }
  const ByteView bytes = *read;
  const std::string name = base_name(*path);
  if (is_silk(bytes)) {
    auto wav = TRY(convert(bytes));
    const auto dot = name.rfind('.');
    return LoadedVoice{std::move(wav), std::string(kWavType), (dot == std::string::npos ? name : name.substr(0, dot)) + ".wav"};
  }
  const auto type = audio_format_by_name(name);
  if (type.empty() || bytes.empty()) return fail("voice: not a playable audio file", ErrorKind::kMalformed);
  return LoadedVoice{Bytes(bytes.begin(), bytes.end()), std::string(type), name};
}

namespace {

VoiceConverter cached_converter(std::string_view cache_dir) {
  return [cache_dir](ByteView voice) { return convert_voice_file(voice, cache_dir); };
}

}  // namespace

std::string voice_data_url(const ConfinedDir& folder, std::string_view relative, std::string_view cache_dir) {
  auto voice = load_voice_as_wav(folder, relative, cached_converter(cache_dir));
  if (!voice || voice->bytes.empty()) return {};
  return common::data_url(voice->mime_type, voice->bytes);
}

Result<std::string> export_voice_media(export_::MediaExporter* exporter, const ConfinedDir& folder,
                                       std::string_view relative, std::string_view cache_dir) {
  if (exporter == nullptr || relative.empty()) return std::string();
  if (auto voice = load_voice_as_wav(folder, relative, cached_converter(cache_dir)))
    return exporter->save(export_::kMediaFolder, voice->file_name, voice->bytes);
  const auto path = common::relative_inside(relative);
  if (!path || path->empty()) return std::string();
  return exporter->copy(export_::kMediaFolder, base_name(*path), folder, *path);
}

Result<std::string> wechat_audio_data_url(std::string_view unback_path, std::string_view account_id,
                                          std::string_view username, std::int64_t local_id,
                                          std::string_view cache_dir) {
  const auto dir = TRY(resolve_wechat_account_dir(unback_path, account_id));
  const auto rel = wechat_voice_path(dir, username, local_id);
  if (rel.empty()) return std::string();
  const auto folder = open_wechat_account_folder(unback_path, account_id);
  return folder ? voice_data_url(*folder, rel, cache_dir) : std::string();
}

}  // namespace tobrin::unback::wechat
