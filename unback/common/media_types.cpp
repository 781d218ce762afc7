/*
 * Guesses a content type by testing the first 512 bytes against signatures in a fixed order, where
 * the first match wins and a scan for binary bytes settles whatever is left. The extension helper
 * maps that type to a suffix, and the data URL decoder calls the extension helper on the decoded
 * payload, so the type stated in a URL has no influence. The functions share no mutable state, and
 * the only thing to keep when adding a signature is its place in the order.
 */
#include "unback/common/media_types.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/base64.h"

namespace tobrin::unback::common {
namespace {

using namespace std::literals;

constexpr std::size_t kSniffLength = 512;

bool is_ws(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }
bool is_tag_end(std::uint8_t b) { return b == ' ' || b == '>'; }

// Matches `tag` after leading white space, ignoring the case of the input. Only the input is
// folded to upper case, so `tag` itself must be written in upper case.
bool html_tag(ByteView d, std::string_view tag) {
  std::size_t i = 0;
  while (i < d.size() && is_ws(d[i])) ++i;
  // The extra 1 reserves the byte that ends the tag, which keeps the read in the return statement
  // in bounds. The subtraction can't wrap, as i stops at d.size().
  if (d.size() - i < tag.size() + 1) return false;
  for (std::size_t k = 0; k < tag.size(); ++k) {
    std::uint8_t b = d[i + k];
    if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 32);
    if (b != static_cast<std::uint8_t>(tag[k])) return false;
  }
  return is_tag_end(d[i + tag.size()]);
}

bool starts(ByteView d, std::string_view p) {
  return d.size() >= p.size() && std::memcmp(d.data(), p.data(), p.size()) == 0;
}

bool at(ByteView d, std::size_t offset, std::string_view p) {
  return d.size() >= offset + p.size() && std::memcmp(d.data() + offset, p.data(), p.size()) == 0;
}

// The MP4 signature: a leading "ftyp" box whose brands include "mp4".
bool is_mp4(ByteView d) {
  // Twelve bytes hold the box size, "ftyp" and the first brand.
  if (d.size() < 12) return false;
  // The box size is big-endian: 00 00 00 18 gives 24.
  const std::size_t box = (std::size_t{d[0]} << 24) | (std::size_t{d[1]} << 16) | (std::size_t{d[2]} << 8) | d[3];
  // `d` is already cut to the sniff window, so a box larger than 512 bytes is no match either.
  if (d.size() < box || box % 4 != 0 || !at(d, 4, "ftyp"sv)) return false;
  // For a 24-byte box this looks at offsets 8, 16 and 20. Three bytes are compared, so "mp41" and
  // "mp42" both match.
  for (std::size_t i = 8; i + 3 <= box; i += 4) {
    if (i == 12) continue;  // the minor version
    if (at(d, i, "mp4")) return true;
  }
  return false;
}

// Short entries such as "<B" don't swallow "<BODY": html_tag wants a space or ">" right after the
// tag.
constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                          "<B",             "<BODY", "<BR",    "<P",     "<!--"};

}  // namespace

std::string sniff_content_type(ByteView data) {
  const ByteView d = data.first(std::min(data.size(), kSniffLength));
  for (auto tag : kHtmlTags)
    if (html_tag(d, tag)) return "text/html; charset=utf-8";
  std::size_t text_start = 0;
  while (text_start < d.size() && is_ws(d[text_start])) ++text_start;
  // White space may come before the XML mark, but unlike the HTML tags it is matched in exact
  // case. The signatures after it must sit at their fixed offsets.
  if (at(d, text_start, "<?xml"sv)) return "text/xml; charset=utf-8";
  if (starts(d, "%PDF-"sv)) return "application/pdf";
  if (starts(d, "%!PS-Adobe-"sv)) return "application/postscript";
  if (starts(d, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (starts(d, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (starts(d, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";
  // The sv suffix keeps the zero bytes. Without it the view would end at the first one, and an
  // empty prefix matches any input.
  if (starts(d, "\x00\x00\x01\x00"sv) || starts(d, "\x00\x00\x02\x00"sv))
    return "image/x-icon";
  if (starts(d, "BM"sv)) return "image/bmp";
  if (starts(d, "GIF87a"sv) || starts(d, "GIF89a"sv)) return "image/gif";
  if (starts(d, "RIFF"sv) && at(d, 8, "WEBPVP"sv)) return "image/webp";
  if (starts(d, "\x89PNG\x0D\x0A\x1A\x0A"sv)) return "image/png";
  if (starts(d, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (starts(d, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (starts(d, ".snd"sv)) return "audio/basic";
  if (starts(d, "FORM"sv) && at(d, 8, "AIFF"sv)) return "audio/aiff";
  if (starts(d, "ID3"sv)) return "audio/mpeg";
  if (starts(d, "OggS\x00"sv)) return "application/ogg";
  if (starts(d, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (starts(d, "RIFF"sv) && at(d, 8, "AVI "sv)) return "video/avi";
  if (starts(d, "RIFF"sv) && at(d, 8, "WAVE"sv)) return "audio/wave";
  if (is_mp4(d)) return "video/mp4";
  if (at(d, 34, "LP"sv)) {
    // Embedded OpenType fonts carry "LP" at offset 34.
    return "application/vnd.ms-fontobject";
  }
  if (starts(d, "\x00\x01\x00\x00"sv)) return "font/ttf";
  if (starts(d, "OTTO"sv)) return "font/otf";
  if (starts(d, "ttcf"sv)) return "font/collection";
  if (starts(d, "wOFF"sv)) return "font/woff";
  if (starts(d, "wOF2"sv)) return "font/woff2";
  if (starts(d, "\x1F\x8B\x08"sv)) return "application/x-gzip";
  if (starts(d, "PK\x03\x04"sv)) return "application/zip";
  if (starts(d, "Rar!\x1A\x07\x00"sv) || starts(d, "Rar!\x1A\x07\x01\x00"sv)) return "application/x-rar-compressed";
  // Split in two because "a" is a hex digit and would be read as part of the \x00 escape.
  if (starts(d, "\x00" "asm"sv)) return "application/wasm";
  // Tab, line feed, form feed, carriage return and escape (0x1B) are left out, as are all bytes
  // from 0x20 up, so UTF-8 text stays text. Empty input has no binary byte and is reported as text
  // too.
  const bool binary = std::any_of(d.begin(), d.end(), [](std::uint8_t b) {
    return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
  });
  return binary ? "application/octet-stream" : "text/plain; charset=utf-8";
}

std::string image_extension(ByteView data) {
  const std::string type = sniff_content_type(data);
  if (type == "image/jpeg") return ".jpg";
  if (type == "image/png") return ".png";
  if (type == "image/gif") return ".gif";
  if (type == "image/webp") return ".webp";
  if (type == "image/bmp") return ".bmp";
  return ".img";
}

std::optional<DecodedDataUrl> decode_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kSeparator = ";base64,";
  // The first separator in the URL counts, and whatever stands between the prefix and it is
  // ignored.
  const auto sep = url.find(kSeparator);
  if (sep == std::string_view::npos || !url.starts_with(kPrefix)) return std::nullopt;
  auto bytes = base64_decode(url.substr(sep + kSeparator.size()));
  if (!bytes || bytes->empty()) return std::nullopt;
  // Must be worked out before the next line moves the bytes away.
  std::string ext = image_extension(*bytes);
  return DecodedDataUrl{std::move(*bytes), std::move(ext)};
}

}  // namespace tobrin::unback::common
