#include "unback/common/media_sniff.h"

#include <algorithm>
#include <array>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "base/file_util.h"
#include "unback/common/resolve_inside.h"

namespace tobrin::unback::common {
namespace {

struct Pattern {
  std::string_view bytes;
  std::string_view mask;  // empty: every byte compared whole
  std::string_view type;
};

using namespace std::string_view_literals;

// In the order the rules list them; the first match wins.
constexpr std::array kPatterns{
    Pattern{"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    Pattern{"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    Pattern{"BM"sv, {}, "image/bmp"},
    Pattern{"GIF87a"sv, {}, "image/gif"},
    Pattern{"GIF89a"sv, {}, "image/gif"},
    Pattern{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    Pattern{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    Pattern{"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
    Pattern{".snd"sv, {}, "audio/basic"},
    Pattern{"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Pattern{"ID3"sv, {}, "audio/mpeg"},
    Pattern{"OggS\x00"sv, {}, "application/ogg"},
    Pattern{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    Pattern{"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    Pattern{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
    Pattern{"\x1A\x45\xDF\xA3"sv, {}, "video/webm"},
    Pattern{"%PDF-"sv, {}, "application/pdf"},
    Pattern{"PK\x03\x04"sv, {}, "application/zip"},
    Pattern{"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
};

bool matches(ByteView head, const Pattern& p) {
  if (head.size() < p.bytes.size()) return false;
  for (std::size_t i = 0; i < p.bytes.size(); ++i) {
    const auto mask = p.mask.empty() ? 0xFF : static_cast<std::uint8_t>(p.mask[i]);
    if ((head[i] & mask) != static_cast<std::uint8_t>(p.bytes[i])) return false;
  }
  return true;
}

// The video/mp4 signature: a first "ftyp" box naming an "mp4" brand.
bool is_mp4(ByteView h) {
  if (h.size() < 12) return false;
  const std::size_t box = load_be(h.data(), 4);
  if (h.size() < box || box % 4 != 0 || as_chars(h.subspan(4, 4)) != "ftyp") return false;
  if (as_chars(h.subspan(8, 3)) == "mp4") return true;
  for (std::size_t at = 16; at + 3 <= box; at += 4)
    if (as_chars(h.subspan(at, 3)) == "mp4") return true;
  return false;
}

// A binary data byte: a control other than tab, line feed, form feed,
// carriage return and escape.
bool is_binary(std::uint8_t b) { return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F); }

}  // namespace

std::string_view sniff_media_type(ByteView data) {
  const ByteView head = data.first(std::min(data.size(), kSniffLength));
  for (const auto& p : kPatterns)
    if (matches(head, p)) return p.type;
  if (is_mp4(head)) return "video/mp4";
  for (std::uint8_t b : head)
    if (is_binary(b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

bool is_image_media_type(std::string_view type) { return type.starts_with("image/"); }

std::string_view image_extension_for_type(std::string_view media_type) {
  if (media_type == "image/jpeg") return ".jpg";
  if (media_type == "image/png") return ".png";
  if (media_type == "image/gif") return ".gif";
  if (media_type == "image/webp") return ".webp";
  if (media_type == "image/bmp") return ".bmp";
  return ".img";
}

std::string_view image_extension(ByteView data) { return image_extension_for_type(sniff_media_type(data)); }

std::optional<ImageFile> read_image_file(std::string_view folder, std::string_view relative) {
  const auto path = resolve_inside(folder, relative);
  if (!path) return std::nullopt;
  auto file = File::open(*path, O_RDONLY);
  if (!file) return std::nullopt;
  struct stat st {};
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxImageFile)
    return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  std::string_view type;
  while (have < bytes.size()) {
    auto n = file->read(reinterpret_cast<char*>(bytes.data()) + have, bytes.size() - have);
    if (!n || *n == 0) break;
    have += *n;
    // The head decides before the rest is read.
    if (type.empty() && (have >= kSniffLength || have == bytes.size())) {
      type = sniff_media_type(ByteView(bytes).first(have));
      if (!is_image_media_type(type)) return std::nullopt;
    }
  }
  if (have == 0) return std::nullopt;
  bytes.resize(have);
  if (type.empty()) type = sniff_media_type(bytes);
  if (!is_image_media_type(type)) return std::nullopt;
  return ImageFile{std::move(bytes), std::string(type)};
}

std::string data_url(std::string_view type, ByteView data) {
  std::string out = "data:";
  out += type;
  out += ";base64,";
  out += base64_encode(data);
  return out;
}

}  // namespace tobrin::unback::common
