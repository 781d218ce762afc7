#include "unback/common/media_sniff.h"

#include <algorithm>
#include <array>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "base/base64.h"
#include "base/file_util.h"
#include "base/paths.h"
#include "base/strings.h"
#include "unback/common/resolve_inside.h"

namespace tobrin::unback::common {
namespace {

struct Pattern {
  std::string_view bytes;
  std::string_view mask;  // empty: every byte compared whole
  std::string_view type;
};

using namespace std::string_view_literals;

// The image patterns, in the rules' order; the first match wins.
constexpr std::array kImagePatterns{
    Pattern{"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    Pattern{"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    Pattern{"BM"sv, {}, "image/bmp"},
    Pattern{"GIF87a"sv, {}, "image/gif"},
    Pattern{"GIF89a"sv, {}, "image/gif"},
    Pattern{"RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    Pattern{"\x89PNG\r\n\x1A\n"sv, {}, "image/png"},
    Pattern{"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
};

constexpr std::array kAudioVideoPatterns{
    Pattern{".snd"sv, {}, "audio/basic"},
    Pattern{"FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    Pattern{"ID3"sv, {}, "audio/mpeg"},
    Pattern{"OggS\x00"sv, {}, "application/ogg"},
    Pattern{"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    Pattern{"RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    Pattern{"RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

constexpr std::array kArchivePatterns{
    Pattern{"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    Pattern{"PK\x03\x04"sv, {}, "application/zip"},
    Pattern{"Rar \x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
};

// Text markers that come before the image patterns: PostScript and the
// three byte-order marks.
constexpr std::array kTextPatterns{
    Pattern{"%!PS-Adobe-"sv, {}, "application/postscript"},
    Pattern{"\xFE\xFF"sv, {}, "text/plain; charset=utf-16be"},
    Pattern{"\xFF\xFE"sv, {}, "text/plain; charset=utf-16le"},
    Pattern{"\xEF\xBB\xBF"sv, {}, "text/plain; charset=utf-8"},
};

// Markup that may follow leading white space; the HTML tags compared
// without letter case and ended by a space or ">".
constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                          "<B",             "<BODY", "<BR",    "<P",     "<!--"};

bool matches(ByteView head, const Pattern& p) {
  if (head.size() < p.bytes.size()) return false;
  for (std::size_t i = 0; i < p.bytes.size(); ++i) {
    const auto mask = p.mask.empty() ? 0xFF : static_cast<std::uint8_t>(p.mask[i]);
    if ((head[i] & mask) != static_cast<std::uint8_t>(p.bytes[i])) return false;
  }
  return true;
}

template <std::size_t N>
std::string_view first_match(ByteView head, const std::array<Pattern, N>& patterns) {
  for (const auto& p : patterns)
    if (matches(head, p)) return p.type;
  return {};
}

bool is_space(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

std::string_view scriptable_type(ByteView head) {
  std::size_t at = 0;
  while (at < head.size() && is_space(head[at])) ++at;
  const ByteView rest = head.subspan(at);
  for (std::string_view tag : kHtmlTags) {
    if (rest.size() < tag.size() + 1) continue;
    bool same = true;
    for (std::size_t i = 0; i < tag.size() && same; ++i) same = ascii_upper(static_cast<char>(rest[i])) == tag[i];
    const std::uint8_t end = rest[tag.size()];
    if (same && (end == ' ' || end == '>')) return "text/html; charset=utf-8";
  }
  if (as_chars(rest).starts_with("<?xml")) return "text/xml; charset=utf-8";
  if (as_chars(head).starts_with("%PDF-")) return "application/pdf";
  return {};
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

// The WebM signature: an EBML header whose DocType element (0x42 0x82),
// within the first 38 bytes, says "webm" (zero bytes may pad it).
bool is_webm(ByteView h) {
  if (h.size() < 4 || load_be(h.data(), 4) != 0x1A45DFA3) return false;
  for (std::size_t at = 4; at < h.size() && at < 38; ++at) {
    if (at + 1 >= h.size() || h[at] != 0x42 || h[at + 1] != 0x82) continue;
    std::size_t p = at + 2;
    if (p >= h.size()) return false;
    // The element size is a variable-length integer: leading zero bits + 1 bytes.
    std::size_t size_length = 1;
    for (std::uint8_t mask = 0x80; size_length < 8 && !(h[p] & mask); mask >>= 1) ++size_length;
    p += size_length;
    if (p >= h.size()) return false;
    while (p < h.size() && h[p] == 0) ++p;
    return as_chars(h.subspan(p)).starts_with("webm");
  }
  return false;
}

// One MPEG-1/2 layer III frame header at `at`, as the rules test it; the
// frame's size in bytes, or 0 when it is none.
std::size_t mp3_frame_size(ByteView h, std::size_t at) {
  if (h.size() < at + 4) return 0;
  if (h[at] != 0xFF || (h[at + 1] & 0xE0) != 0xE0) return 0;
  const int layer = (h[at + 1] & 0x06) >> 1;
  const int bitrate_index = (h[at + 2] & 0xF0) >> 4;
  const int rate_index = (h[at + 2] & 0x0C) >> 2;
  if (layer != 1 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr int kMpeg1Rates[] = {0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
                                        112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static constexpr int kMpeg25Rates[] = {0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
                                         64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static constexpr int kSampleRates[] = {44100, 48000, 32000};
  const int version = (h[at + 1] & 0x18) >> 3;
  const int bitrate = (version & 0x01) ? kMpeg1Rates[bitrate_index] : kMpeg25Rates[bitrate_index];
  const int scale = version == 3 ? 144 : 72;  // 1152 samples a frame for MPEG-1, 576 below
  std::size_t size = static_cast<std::size_t>(bitrate * scale / kSampleRates[rate_index]);
  if (h[at + 2] & 0x02) ++size;
  return size;
}

// MP3 without an ID3 tag: two frame headers one frame apart.
bool is_mp3_without_id3(ByteView h) {
  const std::size_t size = mp3_frame_size(h, 0);
  if (size < 4 || size > h.size()) return false;
  return mp3_frame_size(h, size) != 0;
}

// A binary data byte: a control other than tab, line feed, form feed,
// carriage return and escape.
bool is_binary(std::uint8_t b) { return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F); }

std::string_view audio_video_type(ByteView head) {
  if (auto t = first_match(head, kAudioVideoPatterns); !t.empty()) return t;
  if (is_mp4(head)) return "video/mp4";
  if (is_webm(head)) return "video/webm";
  if (is_mp3_without_id3(head)) return "audio/mpeg";
  return {};
}

}  // namespace

std::string_view sniff_media_type(ByteView data) {
  const ByteView head = data.first(std::min(data.size(), kSniffLength));
  for (auto rule : {scriptable_type, +[](ByteView h) { return first_match(h, kTextPatterns); },
                    +[](ByteView h) { return first_match(h, kImagePatterns); }, audio_video_type,
                    +[](ByteView h) { return first_match(h, kArchivePatterns); }})
    if (auto t = rule(head); !t.empty()) return t;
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

std::string name_for_image_bytes(std::string_view name, ByteView head) {
  const std::string_view type = sniff_media_type(head);
  if (!is_image_media_type(type)) return std::string(name);
  const std::string_view wanted = image_extension_for_type(type);
  if (wanted == ".img") return std::string(name);
  const std::string_view ext = name_extension(name);
  const std::string current = ascii_lower(ext);
  if (current == wanted || (wanted == ".jpg" && (current == ".jpeg" || current == ".jpe"))) return std::string(name);
  return std::string(name.substr(0, name.size() - ext.size())) + std::string(wanted);
}

std::optional<ImageFile> read_image_file(const ConfinedDir& folder, std::string_view relative) {
  const auto path = relative_inside(relative);
  if (!path || path->empty()) return std::nullopt;
  auto fd = folder.open_at(*path, O_RDONLY);
  if (!fd) return std::nullopt;
  auto file = File::adopt(fd->release(), folder.shown(*path));
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      static_cast<std::uint64_t>(st.st_size) > kMaxImageFile)
    return std::nullopt;
  Bytes bytes(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  std::string_view type;
  while (have < bytes.size()) {
    auto n = file.read(reinterpret_cast<char*>(bytes.data()) + have, bytes.size() - have);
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
