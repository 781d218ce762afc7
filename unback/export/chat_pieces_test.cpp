#include "unback/export/chat_pieces.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/test_util/temp_dir.h"
#include "unback/common/media_sniff.h"

namespace tobrin::unback::export_ {
namespace {

TEST(ChatPieces, ExportFileNameStems) {
  const std::string han100 = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "\u804a";
    return s;
  }();
  const struct {
    std::string name, want;
  } cases[] = {{"", "chat"},
               {"   ", "chat"},
               {"a/b:c?", "a_b_c_"},
               {"***", "___"},
               {"x\ty", "x_y"},
               {"  report. ", "report."},
               {"<|>\\\"", "_____"},
               {"a\u0085b\u007f", "a_b_"},  // C1 controls too (U+0085 is also space, but inside)
               {"ok\xff", "ok\ufffd"},
               {han100, han100.substr(0, 240)},
               {"CON", "CON"}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_export_file_name(c.name), c.want) << c.name;
}

TEST(ChatPieces, AvatarInitialsAndElement) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {{"  alice", "A"}, {"\u00e9mile", "\u00c9"}, {"", "?"}, {"   ", "?"}, {"\u5f20\u4e09", "\u5f20"},
               {"7up", "7"},     {"\xff", "\ufffd"},      {"\u00df", "\u00df"}};
  for (const auto& c : cases) EXPECT_EQ(avatar_initial(c.name), c.want) << c.name;
  std::string html;
  render_chat_avatar(html, "", "<bob>");
  EXPECT_EQ(html, "<div class=\"avatar\">&lt;</div>");
  html.clear();
  render_chat_avatar(html, "avatars/a b\"#.png", "x");
  EXPECT_EQ(html, "<img class=\"avatar\" src=\"avatars/a%20b%22%23.png\" alt=\"\">");
  EXPECT_EQ(html_media_ref("data:image/png;base64,iV\"="), "data:image/png;base64,iV&#34;=");
}

TEST(ChatPieces, PictureFormatsAndExtensions) {
  const struct {
    const char* ext;
    const char* want;
  } formats[] = {{".JPEG", "jpg"}, {"jpg", "jpg"}, {"png", "png"}, {".Gif", "gif"}, {".webp", ""},
                 {".bmp", ""},     {".img", ""},   {"", ""},       {"..png", ""}};
  for (const auto& f : formats) EXPECT_EQ(xlsx_image_format(f.ext), f.want) << f.ext;
  const struct {
    std::string bytes;
    const char* ext;
  } sniffed[] = {{"\xff\xd8\xff\xe0", ".jpg"},
                 {std::string("\x89PNG\r\n\x1a\n", 8), ".png"},
                 {"GIF89a", ".gif"},
                 {std::string("RIFF\0\0\0\0WEBPVP", 14), ".webp"},
                 {"BM", ".bmp"},
                 {std::string("II*\0", 4), ".img"},        // TIFF
                 {std::string("\0\0\1\0", 4), ".img"},     // ICO
                 {"plain text", ".img"},
                 {"", ".img"}};
  for (const auto& s : sniffed) EXPECT_EQ(common::image_extension(as_bytes(s.bytes)), s.ext) << s.ext;
}

TEST(ChatPieces, ImageFilesOnlyBelowTheFolder) {
  test_util::TempDir dir;
  const auto root = dir.path() / "root";
  std::filesystem::create_directories(root / "a");
  std::ofstream(root / "a/p.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\nrest", 12);
  std::ofstream(root / "a/t.txt") << "text";
  std::ofstream(root / "..x.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\nrest", 12);
  std::ofstream(dir.path() / "out.png", std::ios::binary) << std::string("\x89PNG\r\n\x1a\nrest", 12);
  std::filesystem::create_symlink(dir.path() / "out.png", root / "a/out.png");
  const auto folder = MUST(ConfinedDir::open(root));
  auto ok = read_image_file_with_ext(folder, "a/p.png");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->ext, ".png");
  EXPECT_EQ(ok->bytes.size(), 12u);
  for (const char* bad : {"a/t.txt", "../out.png", "a/../../out.png", "/etc/hostname", ".", "a/missing.png", "",
                          "a/out.png"})
    EXPECT_FALSE(read_image_file_with_ext(folder, bad)) << bad;
  EXPECT_FALSE(read_image_file_with_ext(folder, "..x.png"));
}

}  // namespace
}  // namespace tobrin::unback::export_
