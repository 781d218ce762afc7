#include "unback/readers/messages/media_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "unback/common/images.h"
#include "unback/common/media_sniff.h"

namespace tobrin::unback::messages {
namespace {

using namespace std::string_view_literals;

constexpr std::size_t kHeifHead = 65'536;
constexpr std::size_t kRiffHead = 12;

constexpr std::pair<std::string_view, std::string_view> kDeclaredImages[] = {
    {"image/jpeg", "image/jpeg"}, {"image/jpg", "image/jpeg"}, {"image/png", "image/png"},
    {"image/gif", "image/gif"},   {"image/webp", "image/webp"},
};
constexpr std::pair<std::string_view, std::string_view> kImageExtensions[] = {
    {".gif", "image/gif"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".png", "image/png"}, {".webp", "image/webp"},
};
constexpr std::string_view kSniffedImages[] = {"image/jpeg", "image/png", "image/gif", "image/webp"};

constexpr std::pair<std::string_view, std::string_view> kDeclaredAudio[] = {
    {"audio/mp4", "audio/mp4"},   {"audio/x-m4a", "audio/mp4"}, {"audio/m4a", "audio/mp4"},
    {"audio/aac", "audio/mp4"},   {"audio/mpeg", "audio/mpeg"}, {"audio/mp3", "audio/mpeg"},
    {"audio/wav", "audio/wav"},   {"audio/x-wav", "audio/wav"}, {"audio/wave", "audio/wav"},
};
constexpr std::pair<std::string_view, std::string_view> kAudioExtensions[] = {
    {".aac", "audio/mp4"}, {".m4a", "audio/mp4"}, {".mp4a", "audio/mp4"}, {".mp3", "audio/mpeg"}, {".wav", "audio/wav"},
};
constexpr std::string_view kVideoExtensions[] = {".3gp", ".m4v", ".mkv", ".avi", ".mov", ".mp4"};

constexpr std::string_view kHeifBrands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "mif1", "msf1"};
// A depth map as auxiliary image: the file is a depth capture, not a still.
constexpr std::string_view kDepthAuxiliary = "urn:mpeg:hevc:2015:auxid:2";

template <class Table>
std::string_view look_up(const Table& table, std::string_view key) {
  for (const auto& [k, v] : table)
    if (k == key) return v;
  return {};
}

std::string normalized(std::string_view declared_type) { return ascii_lower(trim(declared_type)); }

// From the last "." when no separator follows it, lower-cased.
std::string extension_of(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || path.find_first_of("/\\", dot) != std::string_view::npos) return "";
  return ascii_lower(path.substr(dot));
}

// At most `limit` bytes in one read; a read that fails after nothing gives none.
Bytes read_head(const common::TreeFile& file, std::size_t limit) {
  if (file.folder == nullptr || file.path.empty()) return {};
  auto fd = file.folder->open_at(file.path, O_RDONLY);
  if (!fd) return {};
  Bytes head(limit);
  const ssize_t n = ::read(fd->get(), head.data(), limit);
  head.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return head;
}

// The whole file when it is a regular file of at most the size limit.
std::optional<Bytes> read_limited(const common::TreeFile& file) {
  if (file.folder == nullptr || file.path.empty()) return std::nullopt;
  return common::read_tree_file(*file.folder, file.path, kMaxAttachmentBytes);
}

bool contains(ByteView head, std::string_view needle) {
  return std::search(head.begin(), head.end(), needle.begin(), needle.end()) != head.end();
}

}  // namespace

std::string sniff_file_type(const common::TreeFile& file) {
  const Bytes head = read_head(file, common::kSniffLength);
  if (head.empty()) return "";
  const std::string_view type = common::sniff_media_type(head);
  for (std::string_view known : kSniffedImages)
    if (type == known) return std::string(known);
  return "";
}

std::string detect_media_type(const common::TreeFile& file, std::string_view declared_type) {
  if (auto t = look_up(kDeclaredImages, normalized(declared_type)); !t.empty()) return std::string(t);
  if (auto t = look_up(kImageExtensions, extension_of(file.path)); !t.empty()) return std::string(t);
  return sniff_file_type(file);
}

bool is_heif_file(const common::TreeFile& file) {
  const Bytes head = read_head(file, kHeifHead);
  if (head.size() < 12 || as_chars(ByteView(head).subspan(4, 4)) != "ftyp") return false;
  const std::string_view brand = as_chars(ByteView(head).subspan(8, 4));
  if (std::find(std::begin(kHeifBrands), std::end(kHeifBrands), brand) == std::end(kHeifBrands)) return false;
  return !contains(head, "auxC") || !contains(head, kDepthAuxiliary);
}

bool is_riff_wave_file(const common::TreeFile& file) {
  const Bytes head = read_head(file, kRiffHead);
  return head.size() >= kRiffHead && as_chars(ByteView(head).first(4)) == "RIFF" &&
         as_chars(ByteView(head).subspan(8, 4)) == "WAVE";
}

std::string attachment_mime_type(const common::TreeFile& file, std::string_view declared_type) {
  if (auto t = look_up(kDeclaredAudio, normalized(declared_type)); !t.empty()) return std::string(t);
  const std::string ext = extension_of(file.path);
  if (auto t = look_up(kAudioExtensions, ext); !t.empty()) return std::string(t);
  if (ext == ".caf" && is_riff_wave_file(file)) return "audio/wav";
  return "";
}

std::string attachment_kind(const common::TreeFile& file, std::string_view declared_type) {
  if (!detect_media_type(file, declared_type).empty() || is_heif_file(file)) return "image";
  if (!attachment_mime_type(file, declared_type).empty()) return "audio";
  const std::string ext = extension_of(file.path);
  if (normalized(declared_type).starts_with("video/") ||
      std::find(std::begin(kVideoExtensions), std::end(kVideoExtensions), ext) != std::end(kVideoExtensions))
    return "video";
  return "other";
}

Bytes heic_file_to_png(const common::TreeFile& file) {
  const auto bytes = read_limited(file);
  if (!bytes) return {};
  auto image = common::decode_heic(*bytes, true);
  if (!image) return {};
  auto png = common::encode_png(*image);
  return png ? std::move(*png) : Bytes();
}

std::string heic_file_to_png_data_url(const common::TreeFile& file) {
  const Bytes png = heic_file_to_png(file);
  return png.empty() ? std::string() : common::data_url("image/png", png);
}

std::string attachment_data_url(const common::TreeFile& file, std::string_view declared_type) {
  std::string type = detect_media_type(file, declared_type);
  if (type.empty()) type = attachment_mime_type(file, declared_type);
  if (type.empty()) return is_heif_file(file) ? heic_file_to_png_data_url(file) : std::string();
  const auto bytes = read_limited(file);
  return bytes ? common::data_url(type, *bytes) : std::string();
}

}  // namespace tobrin::unback::messages
