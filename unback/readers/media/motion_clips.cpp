#include "unback/readers/media/motion_clips.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/paths.h"
#include "base/strings.h"
#include "base/sys_call.h"
#include "unback/common/media_sniff.h"
#include "unback/common/resolve_inside.h"
#include "unback/common/tree_files.h"
#include "unback/common/tree_paths.h"

namespace tobrin::unback::media {
namespace {

constexpr std::string_view kClipExtensions[] = {".MOV", ".mov", ".mp4"};
constexpr std::string_view kProbedCodecs[] = {"avc1", "avc3", "hvc1", "hev1"};
constexpr std::string_view kMovieBox = "moov";

// A file open for positional reads; closed when it goes.
class ProbeFile {
 public:
  ProbeFile(const ConfinedDir& root, const std::string& relative) {
    if (auto fd = root.open_at(relative, O_RDONLY)) fd_ = std::move(*fd);
  }

  bool is_open() const { return fd_.valid(); }
  // Exactly `n` bytes at `offset`, or false.
  bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t n) const {
    std::size_t done = 0;
    while (done < n) {
      auto got = sys_call("read clip", [&] {
        return ::pread(fd_.get(), out + done, n - done, static_cast<off_t>(offset + done));
      });
      if (!got || *got == 0) return false;
      done += static_cast<std::size_t>(*got);
    }
    return true;
  }
  std::optional<std::uint64_t> size() const {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  UniqueFd fd_;
};

std::uint64_t big_endian(const std::uint8_t* p, int n) {
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// The payload of the top-level "moov" box, at most kProbeReadLimit bytes.
std::optional<Bytes> movie_box_head(const ProbeFile& file) {
  std::uint64_t offset = 0;
  for (;;) {
    std::uint8_t header[8];
    if (!file.read_at(offset, header, sizeof header)) return std::nullopt;
    std::uint64_t header_size = 8;
    std::int64_t size = static_cast<std::int64_t>(big_endian(header, 4));
    if (size == 1) {
      std::uint8_t wide[8];
      if (!file.read_at(offset + 8, wide, sizeof wide)) return std::nullopt;
      size = static_cast<std::int64_t>(big_endian(wide, 8));  // 2^63 and above turn negative
      header_size = 16;
    } else if (size == 0) {
      const auto file_size = file.size();
      if (!file_size) return std::nullopt;
      size = static_cast<std::int64_t>(*file_size - std::min(*file_size, offset));
    }
    if (size < static_cast<std::int64_t>(header_size)) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(header + 4), 4) == kMovieBox) {
      const std::uint64_t n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size) - header_size, kProbeReadLimit);
      Bytes payload(n);
      if (n > 0 && !file.read_at(offset + header_size, payload.data(), n)) return std::nullopt;
      return payload;
    }
    offset += static_cast<std::uint64_t>(size);
  }
}

// Bytes 8..11 of a file that starts with an "ftyp" box; "" otherwise.
std::string brand_of(ByteView bytes) {
  if (bytes.size() < 12 || std::string_view(reinterpret_cast<const char*>(bytes.data() + 4), 4) != "ftyp") return "";
  return std::string(reinterpret_cast<const char*>(bytes.data() + 8), 4);
}

// The cleaned relative path, or nullopt for a blank, ".", "..."-led or absolute one.
std::optional<std::string> clean_clip_path(std::string_view relative) {
  if (trim(relative).empty()) return std::nullopt;
  std::string cleaned = clean_path(relative);
  if (cleaned == "." || cleaned.starts_with("..") || is_absolute_path(cleaned)) return std::nullopt;
  return cleaned;
}

// The first clip candidate of an asset that passes `exists` (given its
// path below the root), or none when the asset's path leaves the root or
// has an empty stem.
template <class Exists>
std::string first_clip(std::string_view directory, std::string_view filename, Exists exists) {
  if (directory.empty() || filename.empty()) return "";
  const std::string dir(directory);
  if (!common::relative_inside(dir + "/" + std::string(filename))) return "";
  const std::string_view stem = filename.substr(0, filename.size() - file_extension(filename).size());
  if (stem.empty()) return "";
  for (std::string_view ext : kClipExtensions) {
    std::string candidate = std::string(stem) + std::string(ext);
    if (candidate == filename) continue;
    const auto path = common::relative_inside(dir + "/" + candidate);
    if (path && exists(*path)) return candidate;
  }
  return "";
}

// A file, links inside the root followed; not a folder.
bool is_file_below(const ConfinedDir& root, const std::string& relative) {
  const auto st = root.stat(relative);
  return st && !S_ISDIR(st->st_mode);
}

// The clip `relative` below `root` as a data URL when its codec plays.
std::string playable_clip(const ConfinedDir& root, std::string_view relative) {
  const auto cleaned = clean_clip_path(relative);
  if (!cleaned || !is_playable_codec(probe_video_codec(root, *cleaned))) return "";
  return motion_video_data_url(root, *cleaned);
}

}  // namespace

bool is_playable_codec(std::string_view codec) {
  return std::find(kPlayableVideoCodecs.begin(), kPlayableVideoCodecs.end(), codec) != kPlayableVideoCodecs.end();
}

std::string_view file_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::size_t sep = name.find_last_of("/\\");
  if (sep != std::string_view::npos && sep > dot) return {};
  return name.substr(dot);
}

std::string live_photo_clip_path(const ConfinedDir& root, std::string_view directory, std::string_view filename) {
  return first_clip(directory, filename, [&](const std::string& path) { return is_file_below(root, path); });
}

const std::unordered_set<std::string>& ClipFinder::files_in(const std::string& folder) {
  if (auto it = folders_.find(folder); it != folders_.end()) return it->second;
  std::unordered_set<std::string>& names = folders_[folder];
  for (const auto& e : root_.list(folder).value_or(std::vector<ConfinedEntry>())) {
    if (S_ISDIR(e.st.st_mode)) continue;
    if (!S_ISLNK(e.st.st_mode) || is_file_below(root_, folder + "/" + e.name)) names.insert(e.name);
  }
  return names;
}

std::string ClipFinder::clip_path(std::string_view directory, std::string_view filename) {
  return first_clip(directory, filename, [&](const std::string& path) {
    const std::size_t sep = path.rfind('/');
    return files_in(path.substr(0, sep)).contains(path.substr(sep + 1));
  });
}

bool ClipFinder::is_playable(std::string_view directory, std::string_view clip_name) {
  return is_playable_video(root_, directory, clip_name);
}

std::string probe_video_codec(const ConfinedDir& root, const std::string& relative) {
  const ProbeFile file(root, relative);
  if (!file.is_open()) return "";
  const auto payload = movie_box_head(file);
  if (!payload) return "";
  const std::string_view text(reinterpret_cast<const char*>(payload->data()), payload->size());
  for (std::string_view tag : kProbedCodecs)
    if (text.find(tag) != std::string_view::npos) return std::string(tag);
  return "";
}

bool is_playable_video(const ConfinedDir& root, std::string_view directory, std::string_view clip_name) {
  if (clip_name.empty()) return false;
  const auto path = common::relative_inside(std::string(directory) + "/" + std::string(clip_name));
  return path && is_playable_codec(probe_video_codec(root, *path));
}

std::string_view motion_video_mime_type(std::string_view brand) {
  return brand.starts_with("qt") ? "video/quicktime" : "video/mp4";
}

std::string motion_video_data_url(const ConfinedDir& root, std::string_view relative) {
  const auto cleaned = clean_clip_path(relative);
  if (!cleaned) return "";
  const auto bytes = common::read_tree_file(root, *cleaned, kMaxClipBytes);
  if (!bytes || bytes->empty()) return "";
  return common::data_url(motion_video_mime_type(brand_of(*bytes)), *bytes);
}

std::string read_photo_live_motion_url(const std::string& unback_path, const std::string& directory,
                                       const std::string& filename) {
  const auto root = common::open_tree_folder(unback_path, common::tree::kMediaDir);
  if (!root) return "";
  const std::string clip = live_photo_clip_path(*root, directory, filename);
  if (!is_playable_video(*root, directory, clip)) return "";
  return motion_video_data_url(*root, directory + "/" + clip);
}

Result<std::string> read_wechat_live_motion_url(const std::string& unback_path, const std::string& account_id,
                                                const std::string& user_name, std::int64_t local_id,
                                                const WeChatClipLookup& lookup) {
  if (!lookup.account_dir || !lookup.account_folder || !lookup.motion_path) return std::string();
  const std::string dir = TRY(lookup.account_dir(unback_path, account_id));
  const auto folder = lookup.account_folder(unback_path, account_id);
  if (!folder) return std::string();
  return playable_clip(*folder, lookup.motion_path(dir, user_name, local_id));
}

std::string read_whatsapp_live_motion_url(const std::string& unback_path, const std::string& motion_path,
                                          const WhatsAppMediaFolder& media_folder) {
  const auto base = media_folder ? media_folder(unback_path) : std::nullopt;
  if (!base) return "";
  return playable_clip(*base, motion_path);
}

}  // namespace tobrin::unback::media
