/*
 * Checks the sniffer, the extension helper and the data URL decoder on short literals, and the
 * HTML escaping helpers alongside them. The sniffing table goes through a small wrapper that turns
 * text into a byte view. The inputs are in-memory strings, so the tests need no files and don't
 * depend on each other.
 */
#include "unback/common/media_types.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "unback/common/html_text.h"

namespace tobrin::unback::common {
namespace {

using namespace std::literals;

std::string sniff(std::string_view bytes) { return sniff_content_type(as_bytes(bytes)); }

TEST(Sniffing, TheWebRulesInOrder) {
  const struct {
    // A view built from a plain literal stops at the first zero byte, so rows containing one need
    // the sv suffix to keep their full length.
    std::string_view bytes;
    const char* type;
  } cases[] = {
      {"  <html><body>", "text/html; charset=utf-8"},
      {"<!-- c -->", "text/html; charset=utf-8"},
      {"<htmlx", "text/plain; charset=utf-8"},
      {"\n<?xml version", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"\xFF\xFEh\x00"sv, "text/plain; charset=utf-16le"},
      {"\x00\x00\x01\x00\x01\x00"sv, "image/x-icon"},
      {"BM\x36\x00"sv, "image/bmp"},
      {"GIF89a...", "image/gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "sv, "audio/wave"},
      {"\x89PNG\r\n\x1a\n\x00\x00"sv, "image/png"},
      {"\xFF\xD8\xFF\xE0"sv, "image/jpeg"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp41isom"sv, "video/mp4"},
      {"\x00\x00\x00\x18" "ftypheic\x00\x00\x00\x00mif1heic"sv, "application/octet-stream"},
      {"ID3\x03"sv, "audio/mpeg"},
      {"\x1F\x8B\x08\x00"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"II*\x00"sv, "application/octet-stream"},
      {"plain words\n", "text/plain; charset=utf-8"},
      {"", "text/plain; charset=utf-8"},
  };
  // PrintToString escapes the unprintable bytes, which keeps a failure message readable.
  for (const auto& c : cases) EXPECT_EQ(sniff(c.bytes), c.type) << testing::PrintToString(std::string(c.bytes));
}

TEST(Sniffing, ImageExtensionsAndDataUrls) {
  EXPECT_EQ(image_extension(as_bytes("\xFF\xD8\xFF\xDB"sv)), ".jpg");
  EXPECT_EQ(image_extension(as_bytes("\x00\x00\x01\x00"sv)), ".img") << "an icon is no picture the exports place";
  EXPECT_EQ(image_extension({}), ".img");

  const std::string png = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s;
  // The URL claims JPEG while the payload is a PNG, so the two sources of the extension disagree
  // on purpose.
  auto decoded = decode_data_url("data:image/jpeg;base64," + base64_encode(as_bytes(png)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->extension, ".png") << "the bytes decide, not the stated type";
  EXPECT_EQ(as_chars(decoded->bytes), png);
  // Four ways to be refused, in turn: no "data:" prefix, no ";base64," separator, characters
  // outside the base64 alphabet, and an empty payload.
  EXPECT_FALSE(decode_data_url("image/png;base64,AAAA"));
  EXPECT_FALSE(decode_data_url("data:image/png,AAAA"));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,@@@"));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,"));
}

// Escaping writes both kinds of quote as numeric references. Links keep "/" and percent-encode the
// UTF-8 bytes one by one, so each of the two Chinese characters becomes three escapes.
TEST(HtmlText, EscapesAndLinks) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(html_link("media/My Photo #1 & 'x'.jpg"), "media/My%20Photo%20%231%20%26%20%27x%27.jpg");
  EXPECT_EQ(html_link("media/照片.png"), "media/%E7%85%A7%E7%89%87.png");
}

}  // namespace
}  // namespace tobrin::unback::common
