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

}  // namespace
}  // namespace tobrin::unback::common
