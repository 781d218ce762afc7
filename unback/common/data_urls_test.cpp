#include "unback/common/data_urls.h"

#include <gtest/gtest.h>

#include "base/base64.h"
#include "unback/common/html_text.h"

namespace tobrin::unback::common {
namespace {

using namespace std::literals;

TEST(DataUrls, TheBytesDecideTheExtension) {
  const std::string png = "\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR"s;
  auto decoded = decode_data_url("data:image/jpeg;base64," + base64_encode(as_bytes(png)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->extension, ".png") << "the bytes decide, not the stated type";
  EXPECT_EQ(as_chars(decoded->bytes), png);
  EXPECT_FALSE(decode_data_url("image/png;base64,AAAA"));
  EXPECT_FALSE(decode_data_url("data:image/png,AAAA"));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,@@@"));
  EXPECT_FALSE(decode_data_url("data:image/png;base64,"));
}

TEST(HtmlText, EscapesAndLinks) {
  EXPECT_EQ(html_escape("<a href=\"x\">'&'</a>"), "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(html_link("media/My Photo #1 & 'x'.jpg"), "media/My%20Photo%20%231%20%26%20%27x%27.jpg");
  EXPECT_EQ(html_link("media/照片.png"), "media/%E7%85%A7%E7%89%87.png");
}

TEST(HtmlText, EveryReplacedByteAtEveryPlaceOfALongText) {
  // Plain bytes around the replaced one include UTF-8 and bytes one off the
  // replaced ones, which a word-wide test could take for them.
  const std::string plain = "ab%;=?\xC3\xA9\x0B(\xBC]!#";
  const struct {
    char c;
    const char* entity;
  } cases[] = {{'&', "&amp;"}, {'\'', "&#39;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\n', "<br>"}};
  for (const auto& c : cases)
    for (std::size_t at = 0; at <= 3 * plain.size(); ++at) {
      std::string text = plain + plain + plain;
      text.insert(at, 1, c.c);
      std::string want = plain + plain + plain;
      want.insert(at, c.entity);
      std::string out = "kept:";
      append_html_escaped(out, text, "<br>");
      EXPECT_EQ(out, "kept:" + want) << c.entity << " at " << at;
    }
}

}  // namespace
}  // namespace tobrin::unback::common
