#include "unback/common/media_sniff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_util/temp_dir.h"

namespace tobrin::unback::common {
namespace {

using namespace std::string_literals;

TEST(MediaSniff, TypesAndExtensions) {
  const struct {
    std::string head;
    const char* type;
    const char* ext;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0rest"s, "image/jpeg", ".jpg"},
      {"\x89PNG\r\n\x1A\n...."s, "image/png", ".png"},
      {"GIF89a..."s, "image/gif", ".gif"},
      {"GIF87a..."s, "image/gif", ".gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp", ".webp"},
      {"BM\x36\x00\x00\x00"s, "image/bmp", ".bmp"},
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon", ".img"},
      {"II*\x00\x08\x00\x00\x00"s, "application/octet-stream", ".img"},  // TIFF is not sniffed
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave", ".img"},
      {"%PDF-1.7"s, "application/pdf", ".img"},
      {"plain words"s, "text/plain; charset=utf-8", ".img"},
      {""s, "text/plain; charset=utf-8", ".img"},
      {"\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00mp42isom"s, "video/mp4", ".img"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sniff_media_type(as_bytes(c.head)), c.type) << c.head;
    EXPECT_EQ(image_extension(as_bytes(c.head)), c.ext) << c.head;
  }
  // Only the first 512 bytes count.
  std::string late(600, 'a');
  late[520] = '\x01';
  EXPECT_EQ(sniff_media_type(as_bytes(late)), "text/plain; charset=utf-8");
  EXPECT_EQ(data_url("image/png", as_bytes("ab")), "data:image/png;base64,YWI=");
}

TEST(MediaSniff, ImageFilesStayInsideTheirFolder) {
  test_util::TempDir dir;
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "sub");
  const std::string png = "\x89PNG\r\n\x1A\n"s + std::string(1000, 'p');
  std::ofstream(root / "sub" / "a.png", std::ios::binary) << png;
  std::ofstream(root / "text.png", std::ios::binary) << "not an image";
  std::ofstream(dir.path() / "outside.png", std::ios::binary) << png;
  std::ofstream(root / "empty.png", std::ios::binary);
  auto a = read_image_file(root.string(), "sub/a.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type, "image/png");
  EXPECT_EQ(a->bytes.size(), png.size());
  EXPECT_TRUE(read_image_file(root.string(), "sub\\a.png"));
  for (const char* bad : {"../outside.png", "sub/../../outside.png", ".", "", "/etc/passwd", "text.png", "empty.png",
                          "sub", "missing.png"})
    EXPECT_FALSE(read_image_file(root.string(), bad)) << bad;
}

}  // namespace
}  // namespace tobrin::unback::common
