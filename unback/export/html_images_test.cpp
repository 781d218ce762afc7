#include "unback/export/html_images.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/base64.h"
#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::export_ {
namespace {

namespace fs = std::filesystem;

TEST(HtmlImages, SavesEachPictureOnceAndLeavesTheRest) {
  test_util::TempDir dir("html-images");
  const std::string gif = "GIF89a-bytes";
  const std::string url = "data:image/png;base64," + base64_encode(as_bytes(gif));
  const std::string html = "<img src=\"" + url + "\"><img src=\"data:bad\"><img src=\"" + url +
                           "\"><img src=\"x.png\"><p>src=\"data:</p>";
  MediaExporter exporter((dir.path() / "doc.html").string());
  auto out = rewrite_html_image_sources(html, &exporter, kMediaFolder, "image");
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<img src=\"media/image1.gif\"><img src=\"data:bad\"><img src=\"media/image1.gif\">"
                  "<img src=\"x.png\"><p>src=\"data:</p>");
  std::ifstream in(dir.path() / "doc/media/image1.gif", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), gif);

  EXPECT_EQ(rewrite_html_image_sources(html, nullptr, kMediaFolder, "image"), html);

}

}  // namespace
}  // namespace tobrin::unback::export_
