#include "unback/readers/apps/wallpaper.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "base/base64.h"
#include "base/confined_dir.h"
#include "base/file_util.h"
#include "base/strings.h"
#include "unback/common/images.h"
#include "unback/readers/apps/home_screen.h"

namespace tobrin::unback::apps {
namespace {

namespace fs = std::filesystem;

// Under "<tree>/Apps", walked in this order.
constexpr std::array<std::string_view, 3> kSearchFolders = {"com.apple.PosterBoard", "com.apple.springboard",
                                                            "com.apple.Preferences"};
constexpr std::uint64_t kMaxWallpaperBytes = 8'388'608;
constexpr int kMaxWalkDepth = 64;
constexpr int kJpegQuality = 85;

// Fragments that single out the home-screen picture among the others.
constexpr std::string_view kWallpaperFragment = "wallpaper";   // path, +28
constexpr std::string_view kNameFragment = "background";       // name, +24
constexpr std::string_view kHomeAlternative = "springboard";   // path, +18 with "home"
constexpr std::string_view kPosterFragment = "poster";         // path, +16
constexpr std::string_view kOriginalFragment = "original";     // path, +12
constexpr std::string_view kProxyAlternative = "thumbnail";    // path, -18 with "proxy"
constexpr std::array<std::string_view, 3> kExcludedFragments = {".ca/", "/snapshots/", "/caches/"};

constexpr std::array<std::string_view, 7> kExtensions = {".jpg", ".jpeg", ".png", ".webp", ".gif", ".heic", ".heif"};
constexpr std::array<std::string_view, 8> kHeicBrands = {"heic", "hevc", "mif1", "msf1", "heim", "heis", "heix", "hevx"};
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::string slashed_lower(std::string_view path) {
  std::string s = ascii_lower(path);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// From the last "." after the last separator, lower-cased; "" without one.
std::string extension_of(std::string_view path) {
  const auto sep = path.find_last_of("/\\");
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (sep != std::string_view::npos && dot < sep)) return {};
  return ascii_lower(path.substr(dot));
}

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }
bool is_heic_extension(std::string_view ext) { return ext == ".heic" || ext == ".heif"; }

bool is_heic(std::string_view path, ByteView data) {
  if (data.size() >= 12 && as_chars(data.subspan(4, 4)) == "ftyp") {
    const std::string_view brand = as_chars(data.subspan(8, 4));
    if (std::find(kHeicBrands.begin(), kHeicBrands.end(), brand) != kHeicBrands.end()) return true;
  }
  return is_heic_extension(extension_of(path));
}

struct Candidate {
  std::string path;
  std::uint64_t size = 0;
  int score = 0;
};

void offer(std::optional<Candidate>& best, const Candidate& c) {
  if (!best || c.score > best->score || (c.score == best->score && c.size > best->size)) best = c;
}

struct Search {
  std::optional<Candidate> best;
  std::optional<Candidate> best_plain;  // not named .heic/.heif

  void visit_file(const fs::path& path, std::uint64_t size) {
    if (size < 1 || size > kMaxWallpaperBytes) return;
    const std::string text = path.string();
    const std::string ext = extension_of(path.filename().string());
    if (std::find(kExtensions.begin(), kExtensions.end(), ext) == kExtensions.end()) return;
    if (is_excluded_wallpaper_path(text)) return;
    const Candidate c{text, size, wallpaper_candidate_score(text, size)};
    offer(best, c);
    if (!is_heic_extension(ext)) offer(best_plain, c);
  }

  // Depth first, names in lexical order, a folder's contents right after it;
  // every folder is listed beneath the tree and no link is followed.
  void walk(const ConfinedDir& tree, const std::string& unback_path, const std::string& folder, int depth) {
    if (depth > kMaxWalkDepth) return;
    auto entries = tree.list(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
      const std::string rel = folder + "/" + entry.name;
      if (S_ISDIR(entry.st.st_mode)) walk(tree, unback_path, rel, depth + 1);
      else if (S_ISREG(entry.st.st_mode)) visit_file(fs::path(unback_path) / rel, static_cast<std::uint64_t>(entry.st.st_size));
    }
  }
};

}  // namespace

int wallpaper_candidate_score(std::string_view path, std::uint64_t size) {
  const std::string p = slashed_lower(path);
  const auto sep = p.rfind('/');
  const std::string_view n = sep == std::string::npos ? std::string_view(p) : std::string_view(p).substr(sep + 1);
  const std::string ext = extension_of(n);
  int score = ext == ".jpg" || ext == ".jpeg"  ? 80
              : is_heic_extension(ext)         ? 74
              : ext == ".png" || ext == ".webp" ? 70
              : ext == ".gif"                  ? 40
                                               : 0;
  if (contains(p, kWallpaperFragment)) score += 28;
  if (contains(n, kNameFragment)) score += 24;
  if (contains(p, "home") || contains(p, kHomeAlternative)) score += 18;
  if (contains(p, kPosterFragment)) score += 16;
  if (contains(p, kOriginalFragment)) score += 12;
  if (contains(p, "proxy") || contains(p, kProxyAlternative)) score -= 18;
  score += static_cast<int>(std::min<std::uint64_t>(size / 65'536, 18));
  return score;
}

bool is_excluded_wallpaper_path(std::string_view path) {
  const std::string p = slashed_lower(path);
  return std::any_of(kExcludedFragments.begin(), kExcludedFragments.end(),
                     [&](std::string_view f) { return contains(p, f); });
}

std::string wallpaper_mime_type(std::string_view path, ByteView data) {
  if (data.size() >= 3 && data[0] == 0xff && data[1] == 0xd8 && data[2] == 0xff) return "image/jpeg";
  if (data.size() >= 8 && std::equal(data.begin(), data.begin() + 8, kPngSignature)) return "image/png";
  if (data.size() >= 12 && as_chars(data.subspan(0, 4)) == "RIFF" && as_chars(data.subspan(8, 4)) == "WEBP")
    return "image/webp";
  if (data.size() >= 6 && (as_chars(data.subspan(0, 6)) == "GIF87a" || as_chars(data.subspan(0, 6)) == "GIF89a"))
    return "image/gif";
  const std::string ext = extension_of(path);
  if (ext == ".gif") return "image/gif";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  return {};
}

WallpaperPick load_wallpaper_data_url(const std::string& unback_path, const std::string& path) {
  const std::string source = tree_relative_source(unback_path, path);
  auto tree = ConfinedDir::open(unback_path);
  if (!tree) return {};
  auto text = tree->read_file(source, kMaxWallpaperBytes);
  if (!text) return {};
  const ByteView bytes = as_bytes(*text);
  if (is_heic(path, bytes)) {
    auto image = common::decode_heic(bytes);
    if (!image) return {};
    auto jpeg = common::encode_jpeg(*image, kJpegQuality);
    if (!jpeg) return {};
    return {"data:image/jpeg;base64," + base64_encode(*jpeg), source};
  }
  const std::string type = wallpaper_mime_type(path, bytes);
  if (type.empty()) return {};
  return {"data:" + type + ";base64," + base64_encode(bytes), source};
}

WallpaperPick find_home_screen_wallpaper(const std::string& unback_path) {
  Search search;
  auto tree = ConfinedDir::open(unback_path);
  if (!tree) return {};
  for (auto folder : kSearchFolders) search.walk(*tree, unback_path, "Apps/" + std::string(folder), 0);
  if (search.best) {
    if (auto pick = load_wallpaper_data_url(unback_path, search.best->path); !pick.data_url.empty()) return pick;
  }
  if (search.best_plain && (!search.best || search.best_plain->path != search.best->path)) {
    if (auto pick = load_wallpaper_data_url(unback_path, search.best_plain->path); !pick.data_url.empty()) return pick;
  }
  return {};
}

}  // namespace tobrin::unback::apps
